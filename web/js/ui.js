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

// The text of one list item: a field of one paragraph that wraps onto as many lines as
// its text takes, so that a long item is read whole on a narrow screen. Like a one-line
// field it takes no line break, typed or pasted; props are its attributes and handlers.
export function itemText(text, props) {
  const area = el("textarea", { rows: 1, autocomplete: "off", class: "item-text", ...props });
  area.value = text;
  area.addEventListener("beforeinput", (event) => {
    if (event.inputType === "insertLineBreak" || event.inputType === "insertParagraph") event.preventDefault();
  });
  area.addEventListener("paste", (event) => {
    const pasted = event.clipboardData?.getData("text/plain") ?? "";
    if (!/[\r\n]/.test(pasted)) return;
    event.preventDefault();
    area.setRangeText(pasted.replace(/\s*[\r\n]+\s*/g, " "), area.selectionStart, area.selectionEnd, "end");
    area.dispatchEvent(new Event("input", { bubbles: true }));
  });
  // Where the browser cannot size a field to its text, its height follows the text.
  if (!globalThis.CSS?.supports("field-sizing", "content")) {
    const fit = () => {
      const style = getComputedStyle(area);
      area.style.height = "auto";
      area.style.height = `${area.scrollHeight + parseFloat(style.borderTopWidth) + parseFloat(style.borderBottomWidth)}px`;
    };
    area.addEventListener("input", fit);
    new ResizeObserver(fit).observe(area);
  }
  return area;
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

// A modal dialog of one form: a title, the fields, a status line and the primary button
// (action, which submits: submit() runs on it or on Enter) beside Cancel. The controls are
// named from id: `${id}-dialog`, `${id}-status`, `${id}-go`, `${id}-cancel`.
export function formDialog({ id, title, fields, action, submit }) {
  const status = el("div", { class: "status", role: "status", id: `${id}-status` });
  const button = el("button", { type: "submit", class: "primary", id: `${id}-go` }, action);
  const dialog = el(
    "dialog",
    { id: `${id}-dialog`, "aria-labelledby": `${id}-title` },
    el(
      "form",
      { onsubmit: (event) => { event.preventDefault(); submit(); } },
      el("h2", { id: `${id}-title` }, title),
      fields,
      status,
      el(
        "div",
        { class: "actions" },
        button,
        el("button", { type: "button", id: `${id}-cancel`, onclick: () => dialog.close() }, "Cancel"),
      ),
    ),
  );
  return { dialog, status, button };
}
