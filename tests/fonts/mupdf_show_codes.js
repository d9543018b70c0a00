// Run with "mutool run": appends to a document one page per 40 codes of
// each planned font, every code on a line of its own, 18 units apart from
// y = 770 down. scriptArgs: plan, input, output; each plan line is
// "num gen code code ..." with hexadecimal codes. Prints the page count of
// the input first.
var plan = read(scriptArgs[0]).split("\n");
var doc = new PDFDocument(scriptArgs[1]);
print(doc.countPages());
for (var i = 0; i < plan.length; ++i) {
    var fields = plan[i].split(" ");
    if (fields.length < 3) continue;
    var fonts = doc.newDictionary();
    fonts.put("F0", doc.newIndirect(parseInt(fields[0]), parseInt(fields[1])));
    var res = doc.newDictionary();
    res.put("Font", fonts);
    for (var k = 2; k < fields.length; k += 40) {
        var content = "";
        for (var j = k; j < fields.length && j < k + 40; ++j)
            content += "BT /F0 10 Tf 1 0 0 1 20 " + (770 - 18 * (j - k)) + " Tm <" + fields[j] + "> Tj ET\n";
        doc.insertPage(-1, doc.addPage([0, 0, 612, 792], 0, res, content));
    }
}
doc.save(scriptArgs[2], "");
