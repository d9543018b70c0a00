#include <mutex>

#include "base/Error.h"
#include "document/Catalog.h"
#include "document/PDFDoc.h"
#include "forms/Form.h"
#include "syntax/XRef.h"

void Catalog::FormDeleter::operator()(Form *formA) const
{
    delete formA;
}

Form *Catalog::getForm()
{
    std::scoped_lock locked(mutex);
    // The form's own construction reads no form; a widget annotation made
    // while it is being built finds none rather than starting another.
    if (!form && !formBuilding && acroFormObj.isDict()) {
        formBuilding = true;
        form.reset(new Form(doc));
        formBuilding = false;
        form->postWidgetsLoad();
    }
    return form.get();
}

Form *Catalog::getCreateForm()
{
    std::scoped_lock locked(mutex);
    if (form) {
        return form.get();
    }
    if (!acroFormObj.isDict()) {
        if (!rootDict().isDict()) {
            return nullptr;
        }
        createAcroForm();
    }
    return getForm();
}
