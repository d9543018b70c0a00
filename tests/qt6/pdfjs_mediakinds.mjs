// Prints, per link, file-attachment and widget annotation of every page of a
// PDF file, what pdf.js's getAnnotations reports of it as a JSON line:
// {"page": n, "id": "12R", "subtype": ..., "url", "dest", "action", "name",
// "filename", "description", "content" (hex), "actions" (trigger -> count)}.
// Usage: node pdfjs_mediakinds.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
const data = new Uint8Array(readFileSync(file));
const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
const hex = (bytes) => Array.from(bytes, (b) => b.toString(16).padStart(2, "0")).join("");
for (let n = 1; n <= doc.numPages; ++n) {
    const page = await doc.getPage(n);
    for (const a of await page.getAnnotations()) {
        if (!["Link", "FileAttachment", "Widget"].includes(a.subtype)) {
            continue;
        }
        const record = { page: n - 1, id: a.id, subtype: a.subtype };
        if (a.subtype === "Link") {
            record.url = a.url ?? null;
            record.dest = a.dest ? true : false;
            record.action = a.action ?? null;
        } else if (a.subtype === "FileAttachment") {
            record.name = a.name ?? null;
            record.filename = a.file?.filename ?? null;
            record.description = a.file?.description ?? null;
            record.content = a.file?.content ? hex(a.file.content) : null;
        } else {
            const actions = {};
            for (const [trigger, scripts] of Object.entries(a.actions ?? {})) {
                actions[trigger] = scripts.length;
            }
            record.actions = actions;
        }
        console.log(JSON.stringify(record));
    }
}
