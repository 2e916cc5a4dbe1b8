/*
 * Parses HTML with libxml2's HTML parser and hands the root to collectAutoSubmitForms, then asks
 * chooseForm which form a page script would submit. The page can name that form by a body onload
 * index, or by an id given to getElementById or to a jQuery selector. The tests pin which fields a
 * form posts and how they are escaped, that inputs outside forms add nothing, that at most ten
 * forms are kept, that an empty form ends the walk, and that a form without an action is never
 * chosen.
 */
#include "api/Forms.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>

namespace {

// Maps null to "(null)" so absent actions and fields compare as strings.
std::string text(const char* value)
{
    return value ? value : "(null)";
}

// Parses a page as the request engine does and collects its forms.
class FormPage {
public:
    // The client id is only borrowed into a zeroed session that is never cleared, so it is never
    // freed here. m_forms.session points at that session, which is how "client=..." reaches the
    // fields. If parsing fails, no forms are collected and count stays 0.
    FormPage(const std::string& html, const char* clientId = nullptr)
    {
        m_session.clientId = const_cast<char*>(clientId);
        m_doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "https://idp.example/", "UTF-8",
            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS | HTML_PARSE_NONET);
        m_forms.session = &m_session;
        if (m_doc)
            razozev::collectAutoSubmitForms(xmlDocGetRootElement(m_doc), &m_forms, nullptr);
    }
    // Forms are released before the document they were collected from is freed.
    ~FormPage()
    {
        razozev::releaseForms(&m_forms);
        xmlFreeDoc(m_doc);
    }
    const razozev::AutoSubmitForms& forms() const { return m_forms; }
    // Chooses afresh on each call from the forms and target id collected in the constructor.
    const razozev::SubmitForm* chosen() const { return razozev::chooseForm(&m_forms); }

private:
    ROZUserSession m_session = {};
    xmlDoc* m_doc = nullptr;
    razozev::AutoSubmitForms m_forms = {};
};

// Two forms with ids f0 and f1, so selection by index and by id are checked against the same page.
const char kTwoForms[] = R"h(<form action="/one" id="f0"><input name="a" value="1"></form>)h"
                         R"h(<form action="/two" id="f1"><input name="b" value="2"></form>)h";

TEST(SignInForms, BodyOnloadSelectsTheFormByIndex)
{
    struct Case {
        const char* onload;
        const char* action;
    };
    // An index past the two forms (5, 12), a non-digit index or an empty onload choose nothing,
    // though both forms are still counted.
    const Case kCases[] = {
        {"document.forms[0].submit()", "/one"},
        {"document.forms[1].submit()", "/two"},
        {"document.forms[12].submit()", nullptr},
        {"document.forms[x].submit()", nullptr},
        {"document.forms[5].submit()", nullptr},
        {"", nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.onload);
        FormPage page(std::string("<html><body onload=\"") + c.onload + "\">" + kTwoForms + "</body></html>");
        EXPECT_EQ(2, page.forms().count);
        const razozev::SubmitForm* form = page.chosen();
        EXPECT_EQ(text(c.action), form ? text(form->action) : text(nullptr));
    }
}

TEST(SignInForms, ScriptsNameTheFormToSubmit)
{
    // getElementById in a body script sets targetId to "f1", which chooses the second form.
    FormPage byId(std::string("<html><body>") + kTwoForms
        + "<script>document.getElementById('f1').submit();</script></body></html>");
    EXPECT_EQ("f1", text(byId.forms().targetId));
    ASSERT_NE(nullptr, byId.chosen());
    EXPECT_EQ("/two", text(byId.chosen()->action));

    // A jQuery ready handler in the head, before any form exists, still names "#f0" as the target.
    FormPage ready(std::string("<html><head><script>$(document).ready(function(){ $('#f0').submit(); });</script>")
        + "</head><body>" + kTwoForms + "</body></html>");
    EXPECT_EQ("f0", text(ready.forms().targetId));
    ASSERT_NE(nullptr, ready.chosen());
    EXPECT_EQ("/one", text(ready.chosen()->action));

    // An id that no form carries leaves nothing chosen.
    FormPage unknown(std::string("<html><body>") + kTwoForms
        + "<script>document.getElementById(\"nothere\").submit();</script></body></html>");
    EXPECT_EQ(nullptr, unknown.chosen());
}

TEST(SignInForms, FieldsAreThoseABrowserWouldPost)
{
    // The input before the form is ignored. The client field comes first, then the hidden and
    // plain inputs in page order. An input without a value or without a name is left out. The
    // textarea posts its text. '+' and space are escaped to %2B and %20. A form without an id
    // keeps a null id.
    FormPage page(R"h(<html><body onload="document.forms[0].submit()"><input name="early" value="e">)h"
                  R"h(<form action="https://sp.example/acs"><input type="hidden" name="SAMLResponse" value="a+b">)h"
                  R"h(<input name="RelayState" value="x"><input name="novalue"><input value="noname">)h"
                  R"h(<textarea name="t">x y</textarea></form><div id="late"></div></body></html>)h",
        "c1");
    ASSERT_EQ(1, page.forms().count);
    EXPECT_EQ("client=c1&SAMLResponse=a%2Bb&RelayState=x&t=x%20y", text(page.forms().forms[0].fields));
    EXPECT_EQ(nullptr, page.forms().forms[0].id);
    ASSERT_NE(nullptr, page.chosen());
    EXPECT_EQ("https://sp.example/acs", text(page.chosen()->action));
}

TEST(SignInForms, InputsOutsideEveryFormAddNothing)
{
    struct Case {
        const char* body;
        int forms;
        const char* fields;
    };
    // Inputs, paragraphs and textareas after a form's end stay out of it; with two forms, neither
    // takes the trailing input. A lone input with no form gives no forms at all.
    const Case kCases[] = {
        {R"h(<form action="/a"><input name="a" value="1"></form><input name="after" value="2">)h", 1, "a=1"},
        {R"h(<form action="/a"><input name="a" value="1"></form><p><input name="nested" value="2"></p>)h", 1, "a=1"},
        {R"h(<form action="/a"><input name="a" value="1"></form><textarea name="t">x</textarea>)h", 1, "a=1"},
        {R"h(<form action="/a"><input name="a" value="1"></form><form action="/b"><input name="b" value="2"></form>)h"
         R"h(<input name="c" value="3">)h", 2, "a=1"},
        {R"h(<div><input name="alone" value="1"></div>)h", 0, nullptr},
    };
    for (const auto& c : kCases) {
        SCOPED_TRACE(c.body);
        FormPage page(std::string("<html><body onload=\"document.forms[0].submit()\">") + c.body + "</body></html>");
        ASSERT_EQ(c.forms, page.forms().count);
        if (c.forms > 0) {
            EXPECT_EQ(text(c.fields), text(page.forms().forms[0].fields));
        }
        if (c.forms > 1) {
            EXPECT_EQ("b=2", text(page.forms().forms[1].fields));
        }
    }
}

// A page whose form holds very many inputs is walked in time linear in its
// size (each field used to re-measure and re-grow the whole text so far).
TEST(SignInForms, AFormWithThreeHundredThousandInputsIsCollectedWhole)
{
    // 300000 inputs, each giving one "fN=vN" pair, so the fields text runs to several megabytes.
    constexpr int kInputs = 300000;
    std::string html = "<html><body onload=\"document.forms[0].submit()\"><form action=\"/big\">";
    for (int i = 0; i < kInputs; ++i)
        html += "<input type=\"hidden\" name=\"f" + std::to_string(i) + "\" value=\"v" + std::to_string(i) + "\">";
    html += "</form></body></html>";
    const auto started = std::chrono::steady_clock::now();
    FormPage page(html, "c1");
    const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // Prints the elapsed time as a figure only; no bound on it is asserted.
    std::printf("[ figure   ] parse and walk of %d inputs: %.2f s\n", kInputs, seconds);
    ASSERT_EQ(1, page.forms().count);
    const std::string fields = text(page.forms().forms[0].fields);
    // The text starts with the client field and the first inputs in page order.
    EXPECT_EQ(0u, fields.find("client=c1&f0=v0&f1=v1&"));
    const std::string last = "&f" + std::to_string(kInputs - 1) + "=v" + std::to_string(kInputs - 1);
    // rfind must land exactly at the end, so the last input closes the text and nothing follows
    // it.
    EXPECT_EQ(fields.size() - last.size(), fields.rfind(last));
    // One '=' per input plus one for the client field: 300001 in all.
    EXPECT_EQ(static_cast<size_t>(kInputs) + 1, static_cast<size_t>(std::count(fields.begin(), fields.end(), '=')));
}

TEST(SignInForms, RecordsAtMostTenForms)
{
    // Eleven forms with onload picking index 9: only ten are kept, and the tenth, /f9, is still
    // chosen with its own field.
    std::string html = "<html><body onload=\"document.forms[9].submit()\">";
    for (int i = 0; i < 11; ++i)
        html += "<form action=\"/f" + std::to_string(i) + "\"><input name=\"n\" value=\"" + std::to_string(i) + "\"></form>";
    FormPage page(html + "</body></html>");
    EXPECT_EQ(10, page.forms().count);
    ASSERT_NE(nullptr, page.chosen());
    EXPECT_EQ("/f9", text(page.chosen()->action));
    EXPECT_EQ("n=9", text(page.chosen()->fields));
}

TEST(SignInForms, AnEmptyFormEndsTheWalkButCanStillBeFollowed)
{
    // The first form has no inputs, so the walk stops and /never is not recorded. The empty form
    // can still be chosen, with null fields.
    FormPage page(R"h(<html><body onload="document.forms[0].submit()"><form action="/next" id="first"></form>)h"
                  R"h(<form action="/never"><input name="a" value="b"></form></body></html>)h");
    EXPECT_EQ(1, page.forms().count);
    ASSERT_NE(nullptr, page.chosen());
    EXPECT_EQ("/next", text(page.chosen()->action));
    EXPECT_EQ(nullptr, page.chosen()->fields);

    // With a client id, both forms are recorded, so the walk does not stop after the first.
    FormPage withClient(R"h(<html><body><form action="/next"></form><form action="/more"></form></body></html>)h", "c");
    EXPECT_EQ(2, withClient.forms().count);
}

TEST(SignInForms, PagesWithoutFormsOfferNothing)
{
    // A JSON body that merely contains the onload text has no form elements, so nothing is
    // collected.
    FormPage json(R"h({"sessionToken":"abc","forms":"document.forms[0].submit()"})h");
    EXPECT_EQ(0, json.forms().count);
    EXPECT_EQ(nullptr, json.chosen());
    // A form without an action is counted but can never be chosen.
    FormPage noAction(R"h(<html><body onload="document.forms[0].submit()"><form><input name="a" value="b"></form></body></html>)h");
    EXPECT_EQ(1, noAction.forms().count);
    EXPECT_EQ(nullptr, noAction.chosen());
}

TEST(SignInForms, EscapingKeepsOnlyTheUnreservedCharacters)
{
    // Letters, digits, -_.!~*'() and @ are kept; every other byte, those of a multi-byte sequence
    // included, becomes %XX with uppercase hex. Empty input gives empty output.
    EXPECT_EQ("aZ09-_.!~*'()@%20%2B%2F%3A%26%3D%C3%A9", razozev::escapeUri("aZ09-_.!~*'()@ +/:&=\xc3\xa9"));
    EXPECT_EQ("", razozev::escapeUri(""));
}

}
