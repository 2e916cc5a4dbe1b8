/*
 * Finds the form a page submits by itself and builds its request data from a libxml2 node tree.
 * collectAutoSubmitForms walks the tree depth first and records each form's id, action and
 * URL-encoded name=value fields in AutoSubmitForms. While walking, it also picks up the submit
 * target, either a form index from a body onload call or an element id from a script. Call
 * chooseForm once the walk is done, and releaseForms afterwards to free the strings and reset the
 * state for another walk.
 */
#include "api/Forms.h"

#include "api/Library.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace razozev {
namespace {

// Bit flags kept in forms->flags. An element kind's bit stays set while that element and its
// subtree are visited, so later nodes can tell which kinds of element enclose them.
enum : uint16_t {
    kSetUp = 1,
    kWalking = 2,
    kInBody = 4,
    kInForm = 8,
    kInInput = 16,
    kInTextarea = 32,
    kInScript = 64,
};

// Returns the flag bit for an element's name, matched case-sensitively, or 0 for any other element
// and for anything that is not an element.
uint16_t kindOf(const xmlNode* node)
{
    if (node->type != XML_ELEMENT_NODE || !node->name)
        return 0;
    const char* name = reinterpret_cast<const char*>(node->name);
    if (std::strcmp(name, "body") == 0)
        return kInBody;
    if (std::strcmp(name, "form") == 0)
        return kInForm;
    if (std::strcmp(name, "input") == 0)
        return kInInput;
    if (std::strcmp(name, "textarea") == 0)
        return kInTextarea;
    if (std::strcmp(name, "script") == 0)
        return kInScript;
    return 0;
}

std::string attributeText(const xmlAttr* attribute)
{
    // Passing 1 makes libxml2 resolve entity references into the returned string.
    xmlChar* value = xmlNodeListGetString(attribute->doc, attribute->children, 1);
    std::string text = value ? reinterpret_cast<const char*>(value) : "";
    xmlFree(value);
    return text;
}

// Appends to a form's fields; a field that does not fit is dropped whole.
void appendText(SubmitForm& form, const std::string& text)
{
    // The extra byte holds the terminating NUL. For example, with length 10, room 16 and 9 new
    // bytes, needed is 20, so room grows to max(20, 32) = 32.
    const size_t needed = form.fieldsLength + text.size() + 1;
    if (needed > form.fieldsRoom) {
        const size_t room = std::max(needed, form.fieldsRoom * 2);
        auto grown = static_cast<char*>(std::realloc(form.fields, room));
        // If realloc fails, the old buffer and its contents stay valid and only this text is lost.
        if (!grown)
            return;
        form.fields = grown;
        form.fieldsRoom = room;
    }
    std::memcpy(form.fields + form.fieldsLength, text.data(), text.size());
    form.fieldsLength += text.size();
    form.fields[form.fieldsLength] = '\0';
}

void appendField(SubmitForm& form, const std::string& name, const std::string& value)
{
    // Pairs are joined with '&'. A form that already holds "client=..." gets "&name=value" after
    // it.
    std::string pair = form.fieldsLength > 0 ? "&" : "";
    pair += name + "=" + value;
    appendText(form, pair);
}

// "document.forms[N].submit()" with one digit N.
void readOnload(const std::string& value, AutoSubmitForms* forms)
{
    static const char kStart[] = "document.forms[";
    static const char kEnd[] = "].submit()";
    const size_t start = sizeof kStart - 1;
    // The value must be at least 15 + 1 + 10 = 26 characters, so "document.forms[3].submit()"
    // passes and gives selected = 3. A two-digit index fails the suffix comparison and is ignored.
    if (value.compare(0, start, kStart) != 0 || value.size() < start + 1 + sizeof kEnd - 1)
        return;
    if (value.compare(start + 1, sizeof kEnd - 1, kEnd) != 0)
        return;
    const char digit = value[start];
    if (digit >= '0' && digit <= '9')
        forms->selected = digit - '0';
}

// Skips leading characters found in skip, then reads up to a bracket, a quote, a space or the end.
// For example, "('login')" with skip "()'\" " gives "login".
std::string takeId(const char* text, const char* skip)
{
    while (*text && std::strchr(skip, *text))
        ++text;
    const char* end = text;
    while (*end && !std::strchr("()'\" ", *end))
        ++end;
    return std::string(text, end);
}

void readScriptTarget(const xmlNode* node, bool firstOfLevel, AutoSubmitForms* forms)
{
    // Only the first node at its level is checked for a CDATA script that both calls submit() and
    // names an element by getElementById.
    if (firstOfLevel && node->type == XML_CDATA_SECTION_NODE && node->content) {
        const char* content = reinterpret_cast<const char*>(node->content);
        const char* call = std::strstr(content, "document.getElementById");
        if (std::strstr(content, "submit()") && call) {
            replaceText(&forms->targetId, takeId(call + std::strlen("document.getElementById"), "()'\" ").c_str());
            return;
        }
    }
    const xmlNode* child = node->children;
    if (child && child->content) {
        static const char kReady[] = "$(document).ready(function(){";
        const char* ready = std::strstr(reinterpret_cast<const char*>(child->content), kReady);
        // For a jQuery ready handler, skips '$', brackets, quotes, '#' and whitespace to reach the
        // selector id, so "$('#f1')" gives "f1".
        if (ready)
            replaceText(&forms->targetId, takeId(ready + sizeof kReady - 1, "$()'# \r\t\n").c_str());
    }
}

}

std::string escapeUri(const char* text)
{
    // Letters, digits and these marks are copied as they are. Every other byte becomes an
    // uppercase %XX, so a space becomes "%20". A null text gives an empty string.
    static const char kKept[] = "-_.!~*'()@";
    std::string out;
    for (const char* p = text; p && *p; ++p) {
        const unsigned char c = static_cast<unsigned char>(*p);
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || std::strchr(kKept, c)) {
            out.push_back(static_cast<char>(c));
        } else {
            char escaped[4];
            std::snprintf(escaped, sizeof escaped, "%%%02X", c);
            out += escaped;
        }
    }
    return out;
}

void collectAutoSubmitForms(xmlNode* firstNode, AutoSubmitForms* forms, const char* inheritedName)
{
    // The first call on zeroed state turns on walking and clears the selected index. Recursive
    // calls skip this because kSetUp is already set.
    if (!(forms->flags & kSetUp)) {
        forms->flags = kSetUp | kWalking;
        forms->selected = -1;
    }
    for (xmlNode* node = firstNode; node && (forms->flags & kWalking); node = node->next) {
        const uint16_t kind = kindOf(node);
        SubmitForm* ownForm = nullptr;
        // Forms beyond kMaxPageForms get no slot, and then their attributes and subtree are
        // skipped entirely.
        if (kind == kInForm && forms->count < kMaxPageForms) {
            ownForm = &forms->forms[forms->count++];
            if (forms->session && forms->session->clientId)
                appendText(*ownForm, std::string("client=") + forms->session->clientId);
        }
        const bool ignoredForm = kind == kInForm && !ownForm;
        forms->flags |= kind;
        std::string fieldName;
        bool hasName = false;
        std::string fieldValue;
        bool hasValue = false;
        for (const xmlAttr* attribute = node->type == XML_ELEMENT_NODE ? node->properties : nullptr;
             attribute && !ignoredForm; attribute = attribute->next) {
            const char* name = reinterpret_cast<const char*>(attribute->name);
            if (kind == kInBody && std::strcmp(name, "onload") == 0) {
                readOnload(attributeText(attribute), forms);
            } else if (ownForm && std::strcmp(name, "id") == 0) {
                replaceText(&ownForm->id, attributeText(attribute).c_str());
            } else if (ownForm && std::strcmp(name, "action") == 0) {
                replaceText(&ownForm->action, attributeText(attribute).c_str());
            } else if ((kind == kInInput || kind == kInTextarea) && std::strcmp(name, "name") == 0) {
                fieldName = attributeText(attribute);
                hasName = true;
            } else if (kind == kInInput && std::strcmp(name, "value") == 0) {
                // Only the value is percent-encoded. The field name is appended as it stands.
                fieldValue = escapeUri(attributeText(attribute).c_str());
                hasValue = true;
            }
        }
        const bool firstOfLevel = node == firstNode;
        // A textarea has no value attribute, so its first text child becomes the value under the
        // textarea's name, which is passed down as inheritedName.
        if ((forms->flags & kInTextarea) && inheritedName && firstOfLevel && node->type == XML_TEXT_NODE) {
            fieldName = inheritedName;
            hasName = true;
            fieldValue = escapeUri(reinterpret_cast<const char*>(node->content));
            hasValue = true;
        } else if (forms->flags & kInScript) {
            readScriptTarget(node, firstOfLevel, forms);
        }
        // A field goes to the innermost form being collected, and is dropped if it sits outside
        // every form.
        if (hasName && hasValue && forms->openForm && !ignoredForm)
            appendField(*forms->openForm, fieldName, fieldValue);
        if ((forms->flags & kWalking) && !ignoredForm) {
            // openForm is saved and restored around the recursion so siblings after a form's
            // subtree go back to the enclosing form.
            SubmitForm* const outer = forms->openForm;
            if (ownForm)
                forms->openForm = ownForm;
            collectAutoSubmitForms(node->children, forms, hasName ? fieldName.c_str() : nullptr);
            forms->openForm = outer;
        }
        // A form left with no fields after its subtree clears kWalking, which stops the walk at
        // every level.
        if (ownForm && ownForm->fieldsLength == 0)
            forms->flags &= static_cast<uint16_t>(~kWalking);
        forms->flags &= static_cast<uint16_t>(~kind);
    }
}

const SubmitForm* chooseForm(const AutoSubmitForms* forms)
{
    const SubmitForm* chosen = nullptr;
    // An onload index takes precedence over a script target id, and an index past the collected
    // count chooses nothing.
    if (forms->selected >= 0) {
        if (forms->selected < forms->count)
            chosen = &forms->forms[forms->selected];
    } else if (forms->targetId) {
        for (int32_t i = 0; i < forms->count && !chosen; ++i) {
            if (forms->forms[i].id && std::strcmp(forms->forms[i].id, forms->targetId) == 0)
                chosen = &forms->forms[i];
        }
    }
    // A form without an action is never returned.
    return chosen && chosen->action ? chosen : nullptr;
}

void releaseForms(AutoSubmitForms* forms)
{
    freeText(&forms->targetId);
    for (SubmitForm& form : forms->forms) {
        freeText(&form.action);
        freeText(&form.fields);
        freeText(&form.id);
    }
    ROZUserSession* session = forms->session;
    // Zeroing the flags means the next collectAutoSubmitForms starts afresh. The session pointer
    // is kept across the reset.
    std::memset(forms, 0, sizeof *forms);
    forms->session = session;
}

}
