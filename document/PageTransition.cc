/*
 * Reads a transition dictionary once, in the constructor, into plain numbers and flags. An entry
 * that is missing or of an unexpected type leaves its default in place and does not clear ok.
 */
#include "document/PageTransition.h"

#include <iterator>

#include "syntax/Dict.h"
#include "syntax/Object.h"

PageTransition::PageTransition(Object *trans)
{
    if (!trans || !trans->isDict()) {
        ok = false;
        return;
    }
    Dict *dict = trans->getDict();

    static constexpr const char *styleNames[] = { "R", "Split", "Blinds", "Box", "Wipe", "Dissolve",
                                                  "Glitter", "Fly", "Push", "Cover", "Uncover", "Fade" };
    Object style = dict->lookup("S");
    // The names stand in the order of PageTransitionType, so the array index is the enum value:
    // "Wipe" gives 4. An unknown name leaves the type at transitionReplace.
    for (int i = 0; style.isName() && i < static_cast<int>(std::size(styleNames)); ++i) {
        if (style.isName(styleNames[i])) {
            type = i;
            break;
        }
    }

    Object d = dict->lookup("D");
    if (d.isNum()) {
        duration = d.getNum();
    }
    Object dm = dict->lookup("Dm");
    if (dm.isName("V")) {
        alignment = 1;
    }
    Object m = dict->lookup("M");
    if (m.isName("O")) {
        direction = 1;
    }
    Object di = dict->lookup("Di");
    if (di.isInt()) {
        angle = di.getInt();
    }
    di = dict->lookup("Di");
    if (di.isName("None")) {
        angle = 0;
    }
    Object ss = dict->lookup("SS");
    if (ss.isNum()) {
        scale = ss.getNum();
    }
    Object b = dict->lookup("B");
    if (b.isBool() && b.getBool()) {
        rectangular = true;
    }
}
