#include "TestHelpers/SorvelUnitTest.h"
#include <sorvel_engine_bridge/Models/PluginManager/PluginScannerSubprocess.h>
#include <sorvel_engine_bridge/Models/PluginManager/ScannerMessages.h>
#include <csignal>

namespace sorvel::tests
{

namespace
{
    /** A scanner child whose replies are kept instead of sent. */
    struct ProtocolRecordingChild : public PluginScannerSubprocess
    {
        juce::Array<juce::MemoryBlock> replies;

        bool sendReply (const juce::MemoryBlock& message) override
        {
            replies.add (message);
            return true;
        }
    };

    /** The type and text of a reply, or "none". */
    juce::String protocolDescribe (const juce::Array<juce::MemoryBlock>& replies)
    {
        if (replies.isEmpty())
            return "none";

        int type = 0;
        juce::String text;
        return parseMessage (replies.getLast(), type, text) ? juce::String (type) + ":" + text : juce::String ("unparsable");
    }

    juce::String protocolSignalLine (int signalNumber)
    {
        char buffer[96];
        const auto n = PluginScannerSubprocess::formatSignalCrashLine (signalNumber, buffer, (int) sizeof (buffer));
        return juce::String (buffer, (size_t) n);
    }
}

class MessageProtocolTests : public SorvelUnitTest
{
public:
    MessageProtocolTests() : SorvelUnitTest ("IPC Message Protocol Tests", "PluginScanning") {}

    void runTest() override
    {
        beginTest ("Round trips keep type and text; the length counts UTF-8 bytes");
        {
            struct Case { int type; juce::String text; int expectedLength; };
            const Case cases[] = {
                { ScanRequest, "hello world", 11 },
                { ScanResult, {}, 0 },
                { ScanError, juce::String (juce::CharPointer_UTF8 ("Error: \xc3\x9cn\xc3\xaf\x63\xc3\xb6\x64\xc3\xa9 t\xc3\xabst")), 24 },
                { ScanResult, juce::String::repeatedString ("x", 10000), 10000 },
            };

            for (auto& c : cases)
            {
                const auto block = createScanMessage (c.type, c.text);
                const auto* bytes = static_cast<const juce::uint8*> (block.getData());
                const int lengthField = bytes[4] | (bytes[5] << 8) | (bytes[6] << 16) | (bytes[7] << 24);
                expectEquals (lengthField, c.expectedLength, "length field");
                expectEquals ((int) block.getSize(), 8 + c.expectedLength);
                expectEquals ((int) bytes[0], c.type, "type is little-endian");

                int type = 0;
                juce::String text;
                expect (parseMessage (block, type, text));
                expectEquals (type, c.type);
                expect (text == c.text, "text comes back byte for byte");
            }
        }

        beginTest ("Short, cut and negative-length blocks are refused");
        {
            int type = 0;
            juce::String text;

            juce::MemoryBlock four (4, true);
            expect (! parseMessage (four, type, text));

            auto cut = createScanMessage (ScanResult, "some data");
            cut.setSize (cut.getSize() - 5);
            expect (! parseMessage (cut, type, text));

            auto negative = createScanMessage (ScanError, "abc");
            static_cast<juce::uint8*> (negative.getData())[7] = 0x80;
            expect (! parseMessage (negative, type, text));

            auto longer = createScanMessage (ScanError, "abc");
            longer.append ("zz", 2);
            expect (parseMessage (longer, type, text) && text == "abc", "bytes after the payload are ignored");
        }

        beginTest ("The child answers bad requests as it should, and ignores what it cannot read");
        {
            struct Case { juce::MemoryBlock request; juce::String expected; };
            const Case cases[] = {
                { createScanMessage (ScanRequest, "[]"), "none" },
                { createScanMessage (ScanRequest, "not json"), "none" },
                { createScanMessage (ScanResult, R"({"file":"x","format":"VST3"})"), "none" },
                { juce::MemoryBlock (4, true), "none" },
                { createScanMessage (ScanRequest, R"({"file":"/x.vst3"})"), "3:Invalid scan request" },
                { createScanMessage (ScanRequest, R"({"file":"/x.vst3","format":""})"), "3:Invalid scan request" },
                { createScanMessage (ScanRequest, R"({"file":"/x.vst3","format":"vst3"})"), "3:Unknown plugin format: vst3" },
            };

            for (auto& c : cases)
            {
                ProtocolRecordingChild child;
                child.handleMessageFromCoordinator (c.request);
                expectEquals (protocolDescribe (child.replies), c.expected);
                expect (child.replies.size() <= 1, "at most one reply per request");
            }
        }

        beginTest ("Crash lines are formatted without the heap, digits by hand");
        {
            expectEquals (protocolSignalLine (SIGSEGV), juce::String ("SORVEL_SUBPROCESS_CRASH: signal=11 (SIGSEGV)\n"));
            expectEquals (protocolSignalLine (SIGABRT), juce::String ("SORVEL_SUBPROCESS_CRASH: signal=6 (SIGABRT)\n"));
            expectEquals (protocolSignalLine (SIGBUS), juce::String ("SORVEL_SUBPROCESS_CRASH: signal=7 (SIGBUS)\n"));

            char buffer[64];
            const auto n = PluginScannerSubprocess::formatExceptionCrashLine (0xC0000005u, buffer, (int) sizeof (buffer));
            expectEquals (juce::String (buffer, (size_t) n), juce::String ("SORVEL_SUBPROCESS_CRASH: Windows exception code=0xC0000005\n"));
            expectEquals (n, 59);

            char tiny[10];
            expectEquals (PluginScannerSubprocess::formatSignalCrashLine (SIGSEGV, tiny, (int) sizeof (tiny)), 10, "cut to the buffer");
        }
    }
};

static MessageProtocolTests messageProtocolTests;

} // namespace sorvel::tests
