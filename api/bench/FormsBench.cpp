// Time to parse a sign-in page with many inputs, and time to collect its
// form fields afterwards: the walk should cost no more than a fraction of
// the parse, growing linearly with the number of inputs.
#include "api/Forms.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace {

std::string pageWith(int inputs)
{
    std::string html = "<html><body onload=\"document.forms[0].submit()\"><form action=\"/big\">";
    for (int i = 0; i < inputs; ++i)
        html += "<input type=\"hidden\" name=\"f" + std::to_string(i) + "\" value=\"v" + std::to_string(i) + "\">";
    return html + "</form></body></html>";
}

double secondsSince(std::chrono::steady_clock::time_point start)
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}

int main()
{
    std::printf("%10s %10s %10s %12s\n", "inputs", "parse s", "walk s", "fields bytes");
    for (int inputs : {50000, 100000, 200000, 300000}) {
        const std::string html = pageWith(inputs);
        auto start = std::chrono::steady_clock::now();
        xmlDoc* doc = htmlReadMemory(html.data(), static_cast<int>(html.size()), "https://idp.example/", "UTF-8",
            HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NOBLANKS | HTML_PARSE_NONET);
        const double parse = secondsSince(start);
        ROZUserSession session = {};
        razozev::AutoSubmitForms forms = {};
        forms.session = &session;
        start = std::chrono::steady_clock::now();
        razozev::collectAutoSubmitForms(xmlDocGetRootElement(doc), &forms, nullptr);
        const double walk = secondsSince(start);
        std::printf("%10d %10.3f %10.3f %12zu\n", inputs, parse, walk, forms.forms[0].fieldsLength);
        razozev::releaseForms(&forms);
        xmlFreeDoc(doc);
    }
    return 0;
}
