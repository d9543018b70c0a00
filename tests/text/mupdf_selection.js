// For each line "page x1 y1 x2 y2" of a file, MuPDF's selection between the
// two points: prints the copied text as JSON, a tab, and the highlight quads.
var doc = new Document(scriptArgs[0]);
var lines = read(scriptArgs[1]).split("\n");
var texts = {};
for (var i = 0; i < lines.length; ++i) {
    var t = lines[i].split(" ");
    if (t.length < 5) {
        continue;
    }
    var p = parseInt(t[0]);
    var a = [parseFloat(t[1]), parseFloat(t[2])];
    var b = [parseFloat(t[3]), parseFloat(t[4])];
    var text = "", quads = [];
    try {
        if (!texts[p]) {
            texts[p] = doc.loadPage(p - 1).toStructuredText();
        }
        text = texts[p].copy(a, b);
        quads = texts[p].highlight(a, b, 1000);
    } catch (e) {
    }
    print(JSON.stringify(text) + "\t" + JSON.stringify(quads));
}
