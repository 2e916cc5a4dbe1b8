#pragma once

#include "api/razozev-api-records.h"

#include <libxml/HTMLparser.h>

#include <string>

// Finds the form that a sign-in page submits by itself: an onload handler
// of the body, or a script that submits a form it names by its id.
namespace razozev {

struct SubmitForm {
    char* action;
    char* fields;
    char* id;
    // Length and room of `fields`: it grows by doubling, so a page with very
    // many inputs is collected in time linear in its size.
    size_t fieldsLength;
    size_t fieldsRoom;
};

constexpr int kMaxPageForms = 10;

struct AutoSubmitForms {
    uint16_t flags;
    int32_t selected;
    char* targetId;
    int32_t count;
    ROZUserSession* session;
    SubmitForm forms[kMaxPageForms];
    // The recorded form whose subtree is being walked, or NULL: an input
    // outside every form belongs to none, also after a closed one.
    SubmitForm* openForm;
};

// Walks `firstNode`, its following siblings and their children into `forms`
// (zeroed with `session` set before the first call of a page).
void collectAutoSubmitForms(xmlNode* firstNode, AutoSubmitForms* forms, const char* inheritedName);
// The form to follow, or NULL: the onload form, else the first form whose id
// the script names; a form without action counts as none.
const SubmitForm* chooseForm(const AutoSubmitForms* forms);
// Frees the page's texts and zeroes it.
void releaseForms(AutoSubmitForms* forms);

// URI escaping: letters, digits and -_.!~*'()@ stay, every other byte
// becomes %XX.
std::string escapeUri(const char* text);

}
