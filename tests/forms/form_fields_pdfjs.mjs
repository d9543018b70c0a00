// Prints, for every PDF file named on the command line, the widgets that
// pdf.js getFieldObjects finds, one JSON line per widget:
// {"file": f, "id": "12R", "type": t, "value": v, "charLimit": n, "comb": b,
//  "items": n, "rect": [...]}; a file pdf.js cannot open gives
// {"file": f, "error": true}. Usage: node form_fields_pdfjs.mjs PDFJS_DIR FILE...
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, ...files] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
for (const file of files) {
    try {
        const data = new Uint8Array(readFileSync(file));
        const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
        const fields = (await doc.getFieldObjects()) || {};
        for (const [name, widgets] of Object.entries(fields)) {
            for (const w of widgets) {
                if (!w.id || !w.rect) {
                    continue;
                }
                console.log(JSON.stringify({
                    file, name, id: w.id, type: w.type, value: typeof w.value === "string" ? w.value : Array.isArray(w.value) ? w.value.join("\n") : null,
                    charLimit: w.charLimit ?? null, comb: w.comb ?? null, items: Array.isArray(w.items) ? w.items.length : null, rect: w.rect,
                    exportValues: w.exportValues ?? null,
                }));
            }
        }
        await doc.destroy();
    } catch (e) {
        console.log(JSON.stringify({ file, error: true }));
    }
}
