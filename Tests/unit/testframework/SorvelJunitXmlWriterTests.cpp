#include "TestHelpers/SorvelJunitXmlWriter.h"
#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"

namespace sorvel::tests
{

namespace
{
const juce::String dq ("\"");

/** A folder in the sandbox named prefix + 32 hex digits, removed at scope end. */
struct ScopedJunitFolder
{
    explicit ScopedJunitFolder (const juce::String& prefix, bool create = true)
        : folder (TestPaths::getSandboxRoot().getChildFile (prefix + juce::Uuid().toString()))
    {
        if (create)
            folder.createDirectory();
    }
    ~ScopedJunitFolder() { folder.deleteRecursively(); }
    const juce::File folder;
};

std::unique_ptr<juce::XmlElement> parse (const juce::String& text) { return juce::XmlDocument::parse (text); }

juce::XmlElement* nextCase (juce::XmlElement* e)
{
    return e == nullptr ? nullptr : e->getNextElementWithTagName ("testcase");
}
} // namespace

class SorvelJunitXmlWriterTests : public SorvelUnitTest
{
public:
    SorvelJunitXmlWriterTests() : SorvelUnitTest ("SorvelJunitXmlWriter", "Utils") {}

    void runTest() override
    {
        beginTest ("emits valid XML with one testcase per beginTest section");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("Foo", "CategoryA");
            w.beginTestCase ("section 1");
            w.endTestCase (12);
            w.beginTestCase ("section 2");
            w.recordFailure ("boom");
            w.endTestCase (3);
            w.endSuite();
            const auto& xml = w.getXml();
            expect (xml.contains ("<testsuite name=" + dq + "Foo" + dq), "has testsuite tag");
            expect (xml.contains ("<testcase classname=" + dq + "CategoryA" + dq + " name=" + dq + "section 1" + dq), "section 1");
            expect (xml.contains ("<testcase classname=" + dq + "CategoryA" + dq + " name=" + dq + "section 2" + dq), "section 2");
            expect (xml.contains ("<failure"), "has failure tag");
            expect (xml.contains ("time=" + dq + "0.012" + dq), "timing section 1");
            expect (xml.startsWith ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"), "declaration first");
        }

        beginTest ("escapes XML-unsafe characters in messages");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("X", "Y");
            w.beginTestCase ("sec");
            w.recordFailure ("<bad> & " + dq + "quoted" + dq);
            w.endTestCase (0);
            w.endSuite();
            expect (w.getXml().contains ("&lt;bad&gt;"), "escapes <>");
            expect (w.getXml().contains ("&amp;"), "escapes &");
            expect (w.getXml().contains ("&quot;"), "escapes " + dq);
        }

        beginTest ("escapes apostrophe character");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("S", "C");
            w.beginTestCase ("sec");
            w.recordFailure ("it's broken");
            w.endTestCase (0);
            w.endSuite();
            expect (w.getXml().contains ("it&apos;s broken"), "apostrophe must be escaped as &apos;");
        }

        beginTest ("produces well-formed XML parseable by juce::XmlDocument");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("SuiteA", "CatB");
            w.beginTestCase ("first");
            w.endTestCase (10);
            w.beginTestCase ("second");
            w.recordFailure ("something <failed> & wrong");
            w.endTestCase (20);
            w.endSuite();

            auto doc = parse (w.getXml());
            expect (doc != nullptr, "must be parseable XML");
            if (doc != nullptr)
            {
                expectEquals (doc->getStringAttribute ("name"), juce::String ("SuiteA"));
                expectEquals (doc->getIntAttribute ("tests"), 2, "tests counts emitted testcases, not assertions");
                expectEquals (doc->getIntAttribute ("failures"), 1);
                auto* first = doc->getChildByName ("testcase");
                expect (first != nullptr && first->getStringAttribute ("name") == "first" && first->getChildByName ("failure") == nullptr);
                auto* second = nextCase (first);
                auto* failure = second != nullptr ? second->getChildByName ("failure") : nullptr;
                expect (failure != nullptr, "second case has <failure>");
                if (failure != nullptr)
                {
                    expect (failure->getStringAttribute ("message").contains ("<failed>"), "message escaping round-trips via XML parser");
                    expect (failure->getStringAttribute ("message").contains ("&"), "ampersand round-trips");
                }
            }
        }

        beginTest ("writeToFile round-trips content to disk");
        {
            ScopedJunitFolder dir ("sorvel-writer-roundtrip-");
            SorvelJunitXmlWriter w;
            w.beginSuite ("RT", "C");
            w.beginTestCase ("only");
            w.endTestCase (5);
            w.endSuite();
            auto file = dir.folder.getChildFile ("rt.xml");
            expect (SorvelJunitXmlWriter::writeToFile (w.getXml(), file), "writeToFile should succeed");
            expect (file.existsAsFile(), "file should exist on disk");
            const auto text = file.loadFileAsString();
            expect (text.contains ("<testsuite name=" + dq + "RT" + dq), "on-disk has testsuite element");
            expect (text.contains ("name=" + dq + "only" + dq), "on-disk has testcase element");
            expect (text.contains ("<?xml"), "on-disk has XML declaration");
            expect (text.contains ("\r\n") && ! text.replace ("\r\n", "").containsChar ('\n'), "every line ends in CR LF");
        }

        beginTest ("empty suite with no testcases still produces valid XML");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("Empty", "Cat");
            w.endSuite();
            expectEquals (w.getXml(), juce::String ("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                    "<testsuite name=\"Empty\" tests=\"0\" failures=\"0\" skipped=\"0\">\n"
                                                    "</testsuite>\n"));
            auto doc = parse (w.getXml());
            expect (doc != nullptr, "empty suite XML parseable");
            if (doc != nullptr)
                expect (doc->getChildByName ("testcase") == nullptr, "no testcase children");
        }

        beginTest ("recordSkipped emits <skipped> child with reason and counts toward suite skipped attribute");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("S", "Cat");
            w.beginTestCase ("normal pass");
            w.endTestCase (5);
            w.beginTestCase ("skipped one");
            w.recordSkipped ("Requires GUI session (MessageManager)");
            w.recordFailure ("a failure inside a skipped case");
            w.recordSkipped ("a second reason is ignored");
            w.endTestCase (0);
            w.beginTestCase ("normal failure");
            w.recordFailure ("oops");
            w.endTestCase (7);
            w.endSuite();

            auto doc = parse (w.getXml());
            expect (doc != nullptr, "must parse");
            if (doc != nullptr)
            {
                expectEquals (doc->getIntAttribute ("tests"), 3);
                expectEquals (doc->getIntAttribute ("failures"), 1, "a skipped case never counts as failed");
                expectEquals (doc->getIntAttribute ("skipped"), 1, "suite skipped attribute reflects skip count");
                auto* pass = doc->getChildByName ("testcase");
                expect (pass != nullptr && pass->getChildByName ("skipped") == nullptr, "passing case has no <skipped>");
                auto* skipped = nextCase (pass);
                auto* skip = skipped != nullptr ? skipped->getChildByName ("skipped") : nullptr;
                expect (skip != nullptr, "skipped case has <skipped> child");
                expect (skip != nullptr && skip->getStringAttribute ("message") == "Requires GUI session (MessageManager)", "skip reason preserved");
                expect (skipped != nullptr && skipped->getChildByName ("failure") == nullptr, "a skipped case carries no <failure>");
                auto* failed = nextCase (skipped);
                expect (failed != nullptr && failed->getChildByName ("failure") != nullptr, "failure case still emits <failure>");
                expect (failed != nullptr && failed->getChildByName ("skipped") == nullptr, "failure case does not emit <skipped>");
            }
        }

        beginTest ("recordSkipped with empty reason emits self-closing <skipped/>");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("S", "C");
            w.beginTestCase ("no reason");
            w.recordSkipped ({});
            w.endTestCase (0);
            w.endSuite();
            expect (w.getXml().contains ("    <skipped/>\n"));
            auto doc = parse (w.getXml());
            auto* skip = doc != nullptr && doc->getChildByName ("testcase") != nullptr ? doc->getChildByName ("testcase")->getChildByName ("skipped") : nullptr;
            expect (skip != nullptr && ! skip->hasAttribute ("message"), "reason-less skip omits the message attribute");
            expect (doc != nullptr && doc->getIntAttribute ("skipped") == 1);
        }

        beginTest ("emitJunitXmlForSuite honours JunitSectionResult::skipped");
        {
            ScopedJunitFolder dir ("sorvel-junit-skipped-");
            JunitSectionResult skipped, passed;
            skipped.name = "headless skip";
            skipped.skipped = true;
            skipped.skipReason = "Requires SORVEL_GUI_ONLY=1";
            passed.name = "passed thing";
            passed.passes = 2;
            passed.durationMs = 11;
            expect (emitJunitXmlForSuite (dir.folder, "MixedSuite", "Cat", { skipped, passed }));
            auto doc = juce::parseXML (dir.folder.getChildFile ("MixedSuite.xml"));
            expect (doc != nullptr);
            if (doc != nullptr)
            {
                expectEquals (doc->getIntAttribute ("tests"), 2, "tests counts emitted testcases, not assertions");
                expectEquals (doc->getIntAttribute ("skipped"), 1);
                expectEquals (doc->getIntAttribute ("failures"), 0);
                auto* first = doc->getChildByName ("testcase");
                auto* skip = first != nullptr ? first->getChildByName ("skipped") : nullptr;
                expect (first != nullptr && first->getStringAttribute ("name") == "headless skip");
                expect (skip != nullptr, "first case is skipped");
                expect (skip != nullptr && skip->getStringAttribute ("message").contains ("SORVEL_GUI_ONLY"));
            }
        }

        beginTest ("Control characters in a message cannot make the report unreadable");
        {
            SorvelJunitXmlWriter w;
            w.beginSuite ("Ctl", "C");
            w.beginTestCase ("child output");
            w.recordFailure (juce::String ("colour \x1b[31mred\x1b[0m, bell \x07, nul-free"));
            w.endTestCase (1);
            w.endSuite();
            auto doc = parse (w.getXml());
            expect (doc != nullptr, "a report holding console escape codes still parses");
            expect (! w.getXml().containsChar ((juce::juce_wchar) 0x1b), "ESC is replaced");
        }
    }
};

class SorvelJunitEmitIntegrationTests : public SorvelUnitTest
{
public:
    SorvelJunitEmitIntegrationTests() : SorvelUnitTest ("SorvelJunitEmitIntegration", "Utils") {}

    void runTest() override
    {
        beginTest ("emitJunitXmlForSuite produces parseable XML with correct counts");
        {
            ScopedJunitFolder dir ("sorvel-junit-emit-test-");
            JunitSectionResult one, two;
            one.name = "section one";
            one.passes = 3;
            one.durationMs = 42;
            two.name = "section two";
            two.passes = 1;
            two.messages.add ("expected 5, got 7");
            two.totalFailures = 1;
            two.durationMs = 100;

            expect (emitJunitXmlForSuite (dir.folder, "MySuite", "MyCategory", { one, two }), "emit should succeed");
            auto file = dir.folder.getChildFile ("MySuite.xml");
            expect (file.existsAsFile(), "XML file should exist");
            auto doc = juce::parseXML (file);
            expect (doc != nullptr, "XML must be parseable");
            if (doc != nullptr)
            {
                expect (doc->hasAttribute ("name"), "testsuite has name");
                expectEquals (doc->getStringAttribute ("name"), juce::String ("MySuite"));
                expectEquals (doc->getIntAttribute ("tests"), 2, "tests counts emitted testcases, not assertions");
                expectEquals (doc->getIntAttribute ("failures"), 1);
                auto* first = doc->getChildByName ("testcase");
                expect (first != nullptr, "first testcase present");
                if (first != nullptr)
                {
                    expectEquals (first->getStringAttribute ("name"), juce::String ("section one"));
                    expectEquals (first->getStringAttribute ("classname"), juce::String ("MyCategory"));
                    expectEquals (first->getStringAttribute ("time"), juce::String ("0.042"));
                    expect (first->getChildByName ("failure") == nullptr, "section 1 has no failure");
                }
                auto* second = nextCase (first);
                expect (second != nullptr, "second testcase present");
                auto* failure = second != nullptr ? second->getChildByName ("failure") : nullptr;
                expect (second != nullptr && second->getStringAttribute ("name") == "section two");
                expect (failure != nullptr, "section 2 has failure tag");
                expect (failure != nullptr && failure->getStringAttribute ("message").contains ("expected 5"), "failure message preserved");
            }
        }

        beginTest ("emitJunitXmlForSuite returns false when outputDir doesn't exist");
        {
            ScopedJunitFolder dir ("nonexistent-dir-", false);
            expect (! emitJunitXmlForSuite (dir.folder, "X", "Y", {}), "should fail when outputDir isn't a directory");

            ScopedJunitFolder parent ("sorvel-junit-emit-file-");
            auto notAFolder = parent.folder.getChildFile ("plain-file");
            notAFolder.replaceWithText ("x");
            expect (! emitJunitXmlForSuite (notAFolder, "X", "Y", {}), "a path naming a file is no output folder");
        }

        beginTest ("emitJunitXmlForSuite pads failures when totalFailures > messages.size()");
        {
            ScopedJunitFolder dir ("sorvel-junit-emit-pad-");
            JunitSectionResult pad;
            pad.name = "pad";
            pad.totalFailures = 7;
            pad.messages.add ("expected 5, got 7");
            expect (emitJunitXmlForSuite (dir.folder, "PadSuite", "C", { pad }));
            auto doc = juce::parseXML (dir.folder.getChildFile ("PadSuite.xml"));
            expect (doc != nullptr);
            if (doc != nullptr)
            {
                expectEquals (doc->getIntAttribute ("tests"), 1, "one section emits one testcase even with multiple assertion failures");
                expectEquals (doc->getIntAttribute ("failures"), 1, "failures counts failed testcases, not individual assertion failures");
                auto* failure = doc->getChildByName ("testcase") != nullptr ? doc->getChildByName ("testcase")->getChildByName ("failure") : nullptr;
                const auto message = failure != nullptr ? failure->getStringAttribute ("message") : juce::String();
                expect (message.startsWith ("expected 5, got 7"));
                expectEquals (juce::StringArray::fromTokens (message, "\n", {}).size(), 7, "the six missing messages are padded");
                expectEquals (message.removeCharacters ("\r").fromFirstOccurrenceOf ("\n", false, false).upToFirstOccurrenceOf ("\n", false, false).trim(),
                              juce::String ("(no message)"));
            }
        }

        beginTest ("emitJunitXmlForSuite sanitizes Windows-illegal chars in suite name");
        {
            ScopedJunitFolder dir ("sorvel-junit-emit-illegal-");
            const auto name = "A:B\\C/D<E>F|G?H*I" + dq + "J K";
            JunitSectionResult only;
            only.name = "only";
            only.passes = 1;
            only.durationMs = 1;
            expect (emitJunitXmlForSuite (dir.folder, name, "Cat", { only }), "emit should succeed with hostile suite name");
            auto files = dir.folder.findChildFiles (juce::File::findFiles, false, "*.xml");
            expectEquals (files.size(), 1);
            if (files.size() == 1)
            {
                const auto fileName = files[0].getFileName();
                for (auto c : juce::String (":\\/<>|?*\""))
                    expect (! fileName.containsChar (c), "output filename must not contain '" + juce::String::charToString (c) + "'");
                auto doc = juce::parseXML (files[0]);
                expect (doc != nullptr && doc->getStringAttribute ("name") == name);
            }
        }

        beginTest ("emitJunitXmlForSuite: whitespace-only suite name still produces a file");
        {
            ScopedJunitFolder dir ("sorvel-junit-emit-empty-");
            JunitSectionResult s;
            s.name = "s";
            expect (emitJunitXmlForSuite (dir.folder, "   ", "C", { s }));
            expectEquals (dir.folder.findChildFiles (juce::File::findFiles, false, "*.xml").size(), 1);
        }
    }
};

static SorvelJunitXmlWriterTests sorvelJunitXmlWriterTests;
static SorvelJunitEmitIntegrationTests sorvelJunitEmitIntegrationTests;

} // namespace sorvel::tests
