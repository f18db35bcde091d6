// Building the page's elements: el("button", { type: "button", onclick }, "Save").
export function el(tag, props = {}, ...children) {
  const node = document.createElement(tag);
  for (const [key, value] of Object.entries(props)) {
    if (value === undefined || value === null || value === false) continue;
    if (key.startsWith("on")) node.addEventListener(key.slice(2), value);
    else if (key === "class") node.className = value;
    else if (key === "dataset") Object.assign(node.dataset, value);
    else if (key in node && typeof value !== "string") node[key] = value;
    else node.setAttribute(key, value === true ? "" : value);
  }
  for (const child of children.flat()) {
    if (child === undefined || child === null || child === false) continue;
    node.append(child instanceof Node ? child : String(child));
  }
  return node;
}

let counter = 0;

// A fresh id for pairing a label with its control.
export function uid(prefix) {
  counter += 1;
  return `${prefix}-${counter}`;
}

// A field whose text is added by Enter or by its Add button; add() reads input.value.
export function addField({ label, add }) {
  const id = uid("new");
  const input = el("input", {
    id,
    type: "text",
    autocomplete: "off",
    placeholder: "New item",
    onkeydown: (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        add();
      }
    },
  });
  const element = el(
    "div",
    { class: "list-add" },
    el("label", { for: id, class: "visually-hidden" }, label),
    input,
    el("button", { type: "button", onclick: add }, "Add"),
  );
  return { element, input };
}

// The server's own text of a failure, behind a "Details" disclosure.
export function detailsOf(text) {
  return text ? el("details", { class: "details" }, el("summary", {}, "Details"), el("code", {}, text)) : null;
}

// A status line's text, its state ("saved", "failed"), which sets its colour, and the
// details of a failure.
export function showStatus(node, state, text, details = null) {
  node.dataset.state = state;
  node.replaceChildren(el("span", {}, text));
  if (details) node.append(detailsOf(details));
}
