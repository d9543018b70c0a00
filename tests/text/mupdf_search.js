// Runs MuPDF's page search for each line "page<TAB>query" of a file and
// prints "page<TAB>hit count<TAB>hits as JSON" (each hit a list of quads).
var doc = new Document(scriptArgs[0]);
var lines = read(scriptArgs[1]).split("\n");
var pages = {};
for (var i = 0; i < lines.length; ++i) {
    var t = lines[i].split("\t");
    if (t.length < 2) {
        continue;
    }
    var p = parseInt(t[0]);
    var hits = [];
    try {
        if (!pages[p]) {
            pages[p] = doc.loadPage(p - 1);
        }
    } catch (e) {
        // A page MuPDF cannot load is no answer: the count is -1.
        print(p + "\t-1\t[]");
        continue;
    }
    try {
        hits = pages[p].search(t[1], 1000);
    } catch (e) {
    }
    print(p + "\t" + hits.length + "\t" + JSON.stringify(hits));
}
