// The plug-in node's notice throttle around the end of its quiet window,
// where a change and the end of the watch meet.

#include "TestHelpers/SorvelUnitTest.h"

#include <sorvel_engine_bridge/Models/SorvelNodes/ParameterChangeNotifier.h>

namespace SorvelTests
{

class ParameterChangeNotifierTests : public sorvel::tests::SorvelUnitTest
{
public:
    ParameterChangeNotifierTests() : SorvelUnitTest ("Parameter Change Notifier Window End", "Integration/ExternalPlugin") {}

    void runTest() override
    {
        using Notifier = SorvelNodes::ParameterChangeNotifier;
        using Action = Notifier::Action;

        // A notice delivered at 1000 opens the window up to 1100. The timer
        // tries to end its watch at stopAt; a change reads the clock at
        // changeAt and lands before or after that try.
        struct Case
        {
            const char* what;
            juce::uint32 changeAt, stopAt;
            bool changeLandsFirst;
            bool watchEnds;
            Action action;
            bool held;
        };

        const Case cases[] = {
            { "read inside the window, landing after the watch ended: a notice at once", 1099, 1100, false, true,  Action::schedule, false },
            { "landing inside the window before the watch ends: held, the watch goes on",  1099, 1100, true,  false, Action::none,     true },
            { "the watch does not end while the window is open",                           1060, 1050, false, false, Action::none,     true },
            { "after the window and the watch: a notice at once",                          1150, 1100, false, true,  Action::schedule, false },
        };

        for (const auto& c : cases)
        {
            beginTest (c.what);

            juce::uint32 time = 1000;
            Notifier notifier;
            notifier.setClock ([&time] { return time; });

            expect (notifier.noteChange() == Action::schedule, "the first change asks for a notice");
            notifier.markDelivered();
            expect (notifier.isWatching(), "a delivery starts the watch");

            Action action = Action::none;
            bool watchEnded = false;

            const auto change = [&] { time = c.changeAt; action = notifier.noteChange(); };
            const auto stop = [&] { time = c.stopAt; watchEnded = notifier.stopWatchingIfQuiet(); };

            if (c.changeLandsFirst)
            {
                change();
                stop();
            }
            else
            {
                stop();
                change();
            }

            expect (watchEnded == c.watchEnds, "the watch ended: " + juce::String (watchEnded ? "yes" : "no"));
            expect (action == c.action, "what the change asks for");
            expect (notifier.hasTrailingChange() == c.held, "the change is held: " + juce::String (c.held ? "expected" : "not expected"));

            // Whatever the order, the change is never lost: it is notified
            // at once, or held while the watch goes on.
            expect (action == Action::schedule || (notifier.hasTrailingChange() && notifier.isWatching()), "the change is not lost");
        }

        beginTest ("A held change goes out once the window has passed, and then the watch ends");
        {
            juce::uint32 time = 1000;
            Notifier notifier;
            notifier.setClock ([&time] { return time; });
            expect (notifier.noteChange() == Action::schedule);
            notifier.markDelivered();

            time = 1099;
            expect (notifier.noteChange() == Action::none);
            time = 1100;
            expect (! notifier.stopWatchingIfQuiet(), "a held change keeps the watch");
            expect (notifier.takeTrailingDue(), "the trailing notice is due");
            expect (! notifier.stopWatchingIfQuiet(), "its notice is pending");
            notifier.markDelivered();
            time = 1200;
            expect (notifier.stopWatchingIfQuiet(), "nothing left to watch");
            expect (! notifier.isWatching());
        }
    }
};

static ParameterChangeNotifierTests parameterChangeNotifierTests;

} // namespace SorvelTests
