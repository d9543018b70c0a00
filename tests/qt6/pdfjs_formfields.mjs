// Prints every widget pdf.js finds, one JSON line each: {"page": p,
// "name": fully qualified name, "type": field type, "value": value,
// "checked": bool or null, "options": [[export, display]...] or null,
// "rect": [left, top, right, bottom] of the displayed page on the unit
// square}. A file pdf.js cannot open gives {"error": message}.
// Usage: node pdfjs_formfields.mjs PDFJS_DIR FILE
import { readFileSync } from "fs";
import { pathToFileURL } from "url";

const [pdfjsDir, file] = process.argv.slice(2);
const pdfjs = await import(pathToFileURL(pdfjsDir + "/node_modules/pdfjs-dist/legacy/build/pdf.mjs").href);
try {
    const data = new Uint8Array(readFileSync(file));
    const doc = await pdfjs.getDocument({ data, verbosity: 0, isEvalSupported: false, useSystemFonts: false }).promise;
    for (let p = 1; p <= doc.numPages; ++p) {
        const page = await doc.getPage(p);
        const viewport = page.getViewport({ scale: 1 });
        for (const a of await page.getAnnotations()) {
            if (a.subtype !== "Widget") {
                continue;
            }
            const r = viewport.convertToViewportRectangle(a.rect);
            const rect = [Math.min(r[0], r[2]) / viewport.width, Math.min(r[1], r[3]) / viewport.height,
                          Math.max(r[0], r[2]) / viewport.width, Math.max(r[1], r[3]) / viewport.height];
            let checked = null;
            if (a.checkBox || a.radioButton) {
                checked = a.fieldValue !== undefined && a.fieldValue !== null && a.fieldValue !== "Off" && a.fieldValue === a.exportValue
                    || (a.radioButton && a.fieldValue === a.buttonValue);
            }
            console.log(JSON.stringify({
                page: p - 1, name: a.fieldName, type: a.fieldType, value: Array.isArray(a.fieldValue) ? a.fieldValue.join("\n") : (a.fieldValue ?? null),
                checked, options: Array.isArray(a.options) ? a.options.map(o => [o.exportValue, o.displayValue]) : null, rect,
            }));
        }
    }
    await doc.destroy();
} catch (e) {
    console.log(JSON.stringify({ error: String(e) }));
}
