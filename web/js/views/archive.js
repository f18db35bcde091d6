// Settings' export and import: every record as one file, JSON to take to another server
// or Markdown to read, and a JSON export taken into this server. An import is told as done
// only when the server answered that it stored all of it.
import { ApiError, download, upload } from "../api.js";
import { el, showStatus } from "../ui.js";
import { explain } from "../words.js";

const FORMATS = [
  { id: "export-json", label: "Export as JSON", path: "/api/v1/export", file: "planner.json" },
  { id: "export-markdown", label: "Export as Markdown", path: "/api/v1/export?format=markdown", file: "planner.md" },
];

// What an export holds, in words: "2 journal entries, 1 day plan and 3 notes".
export function describeArchive(archive) {
  const kinds = [
    ["journal", "journal entry", "journal entries"],
    ["day_plans", "day plan", "day plans"],
    ["week_plans", "week plan", "week plans"],
    ["tracking", "day of tracked values", "days of tracked values"],
    ["inbox", "note", "notes"],
  ];
  const parts = kinds
    .map(([key, one, many]) => [Array.isArray(archive?.[key]) ? archive[key].length : 0, one, many])
    .filter(([count]) => count > 0)
    .map(([count, one, many]) => `${count} ${count === 1 ? one : many}`);
  if (parts.length === 0) return "no records";
  return parts.length === 1 ? parts[0] : `${parts.slice(0, -1).join(", ")} and ${parts.at(-1)}`;
}

function save(blob, filename) {
  const url = URL.createObjectURL(blob);
  const link = el("a", { href: url, download: filename, hidden: true });
  document.body.append(link);
  link.click();
  link.remove();
  setTimeout(() => URL.revokeObjectURL(url), 0);
}

function kilobytes(size) {
  return size < 1024 ? `${size} bytes` : `${(size / 1024).toFixed(1)} KiB`;
}

// Why the server refused an import, said for what it means; its own words are shown too,
// for they name the dates and numbers it holds already or what is wrong with the file.
function refusal(error) {
  if (!(error instanceof ApiError) || error.kind !== "answer") {
    const { text, details } = explain(error, "store");
    return { text: `No answer came (${text}): whether it was imported is not known. Importing it again is refused if it was.`, details };
  }
  const said = error.message;
  if (error.status === 409) return { text: "Not imported: this server holds records of some of the same dates or note numbers already. Nothing was stored.", said };
  if (error.status === 400 || error.status === 422) return { text: "Not imported: the file is not an export this server reads. Nothing was stored.", said };
  if (error.status === 413) return { text: "Not imported: the file is larger than this server takes. Nothing was stored.", said };
  const { text, details } = explain(error, "store");
  return { text: `Not imported: ${text}.`, details };
}

export function archiveSection() {
  const exportStatus = el("p", { class: "status", role: "status", id: "export-status" });
  const importStatus = el("div", { class: "status", role: "status", id: "import-status" });
  const file = el("input", { id: "import-file", type: "file", accept: ".json,application/json" });
  const start = el("button", { type: "button", id: "import-start", disabled: true }, "Import");
  const buttons = FORMATS.map((format) =>
    el("button", { type: "button", id: format.id, onclick: () => exportAs(format) }, format.label));

  async function exportAs(format) {
    for (const button of buttons) button.disabled = true;
    showStatus(exportStatus, "", "Exporting…");
    try {
      const { blob, filename } = await download(format.path, format.file);
      save(blob, filename);
      showStatus(exportStatus, "saved", `Exported ${filename} (${kilobytes(blob.size)}).`);
    } catch (error) {
      const { text, details } = explain(error, "read");
      showStatus(exportStatus, "failed", `Not exported: ${text}.`, details);
    } finally {
      for (const button of buttons) button.disabled = false;
    }
  }

  async function importFile() {
    const chosen = file.files[0];
    if (!chosen) return;
    start.disabled = true;
    file.disabled = true;
    showStatus(importStatus, "", `Importing ${chosen.name}…`);
    try {
      const text = await chosen.text();
      await upload("/api/v1/import", text);
      let archive = null;
      try {
        archive = JSON.parse(text);
      } catch {
        // The server read it: only its count is not told.
      }
      showStatus(importStatus, "saved", `Imported ${chosen.name}: ${archive ? describeArchive(archive) : "every record in it"}.`);
    } catch (error) {
      const { text, said, details } = refusal(error);
      showStatus(importStatus, "failed", text, details);
      if (said) importStatus.append(el("p", { class: "server-said", id: "import-reason" }, said));
    } finally {
      file.disabled = false;
      start.disabled = !file.files[0];
    }
  }

  file.addEventListener("change", () => {
    start.disabled = !file.files[0];
    showStatus(importStatus, "", "");
  });
  start.addEventListener("click", importFile);

  return [
    el("h3", { id: "export-title" }, "Export"),
    el("p", { class: "hint" }, "Every record in one file: JSON to import into another server, Markdown to read."),
    el("div", { class: "actions" }, buttons),
    exportStatus,
    el("h3", { class: "subsection", id: "import-title" }, "Import"),
    el("p", { class: "hint" }, "A JSON export, taken whole into a server that holds none of its dates and note numbers yet; otherwise nothing of it is stored."),
    el("div", { class: "field" }, el("label", { for: "import-file" }, "Export file to import"), file),
    el("div", { class: "actions" }, start),
    importStatus,
  ];
}
