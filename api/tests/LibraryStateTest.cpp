#include "api/Library.h"

#include <gtest/gtest.h>

#include <libxml/parser.h>
#include <libxml/uri.h>
#include <libxml/xmlerror.h>

namespace {

void Quiet(void*, const char*, ...) {}

// The final clean-up ends the library-wide state of both transfer and
// parser libraries; the parser's clean-up also drops its remembered error.
TEST(LibraryState, TheFinalCleanupEndsTheParserState)
{
    ASSERT_EQ(1, razozev::HLVAPIInitialize());
    xmlSetGenericErrorFunc(nullptr, &Quiet);
    const char broken[] = "<a><b></a>";
    xmlDoc* doc = xmlReadMemory(broken, sizeof broken - 1, "broken.xml", nullptr, 0);
    xmlFreeDoc(doc);
    ASSERT_NE(nullptr, xmlGetLastError());

    EXPECT_EQ(0, razozev::HLVAPICleanup());
    EXPECT_EQ(nullptr, xmlGetLastError());
    xmlSetGenericErrorFunc(nullptr, nullptr);

    // Initialised again, the library parses as before.
    ASSERT_EQ(1, razozev::HLVAPIInitialize());
    xmlURI* uri = xmlParseURI("https://example.invalid/a");
    EXPECT_NE(nullptr, uri);
    xmlFreeURI(uri);
    EXPECT_EQ(0, razozev::HLVAPICleanup());
}

}
