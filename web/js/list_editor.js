// An editable list of texts: edit in place, add (Enter or the Add button), remove, and
// move up or down, all by keyboard; changed() is called on every change. values() are
// the texts as typed, empty ones too while they are being edited.
import { isBlank } from "./records.js";
import { addField, el, itemText } from "./ui.js";

export class ListEditor {
  constructor({ label, items = [], changed }) {
    this.label = label;
    this.items = [...items];
    this.changed = changed;
    this.list = el("ol", { class: "list-items" });
    const field = addField({ label: `New item for ${label}`, add: () => this.add() });
    this.newInput = field.input;
    this.element = el("fieldset", { class: "list-editor" }, el("legend", {}, label), this.list, field.element);
    this.render();
  }

  values() {
    return [...this.items];
  }

  add() {
    const text = this.newInput.value;
    if (!text.trim()) return;
    this.items.push(text);
    this.newInput.value = "";
    this.render();
    this.changed();
    this.newInput.focus();
  }

  move(index, by) {
    const target = index + by;
    if (target < 0 || target >= this.items.length) return;
    [this.items[index], this.items[target]] = [this.items[target], this.items[index]];
    this.render();
    this.changed();
    this.list.children[target]?.querySelector(by < 0 ? ".move-up" : ".move-down")?.focus();
  }

  // Drops an item. The focus stays on the control that has it; one in the dropped item
  // moves to the next item, or to the new item's field.
  drop(index) {
    const rows = [...this.list.children];
    const active = document.activeElement;
    const row = rows.findIndex((li) => li.contains(active));
    const control = row >= 0 ? [...rows[row].querySelectorAll("textarea, button")].indexOf(active) : -1;
    this.items.splice(index, 1);
    this.render();
    this.changed();
    if (row < 0) return;
    const controls = (at) => this.list.children[at]?.querySelectorAll("textarea, button") ?? [];
    if (row === index) (controls(index)[0] ?? this.newInput).focus();
    else controls(row > index ? row - 1 : row)[control]?.focus();
  }

  remove(index) {
    this.drop(index);
    const rows = this.list.children;
    (rows[Math.min(index, rows.length - 1)]?.querySelector("textarea") ?? this.newInput).focus();
  }

  render() {
    const count = this.items.length;
    this.list.replaceChildren(
      ...this.items.map((text, index) => {
        const name = `${this.label} ${index + 1}`;
        return el(
          "li",
          {},
          itemText(text, {
            "aria-label": name,
            oninput: (event) => {
              this.items[index] = event.target.value;
              this.changed();
            },
            // An item emptied and left is gone: an empty item is never stored. It goes once
            // the focus has moved on, so that the focus can be kept.
            onchange: (event) => {
              const input = event.target;
              setTimeout(() => {
                const at = [...this.list.children].findIndex((li) => li.contains(input));
                if (at >= 0 && isBlank(input.value)) this.drop(at);
              });
            },
          }),
          el("button", {
            type: "button", class: "icon move-up", "aria-label": `Move ${name} up`,
            title: "Move up", disabled: index === 0, onclick: () => this.move(index, -1),
          }, "↑"),
          el("button", {
            type: "button", class: "icon move-down", "aria-label": `Move ${name} down`,
            title: "Move down", disabled: index === count - 1, onclick: () => this.move(index, 1),
          }, "↓"),
          el("button", {
            type: "button", class: "icon remove", "aria-label": `Remove ${name}`,
            title: "Remove", onclick: () => this.remove(index),
          }, "✕"),
        );
      }),
    );
  }
}
