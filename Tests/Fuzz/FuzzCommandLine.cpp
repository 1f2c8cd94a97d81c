// A command line as the dispatcher hands it over: one argument per line of
// the input (blanks inside an argument stay, nothing is re-split), parsed and
// then checked as a whole, as a batch and as a GUI start. Relative paths
// resolve against the scratch folder, "~/" against a home folder inside it.
#include "FuzzSupport.h"
#include <sorvel_core/cli/CommandLineParser.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const auto arguments = sorvel::fuzz::inputParts (data, size, 256);
    const auto& scratch = sorvel::fuzz::scratchFolder();

    sorvel::CommandLineParser::requestsBatchProcess (arguments);
    sorvel::CommandLineParser parser (scratch.getFullPathName(), scratch.getChildFile ("home").getFullPathName());
    const auto parsed = parser.parse (arguments);
    if (parsed.success)
    {
        parser.validate();
        parser.validateBatchArguments();
        parser.validateGuiArguments();
    }
    return 0;
}
