// A saved search as the library reads it back from its database: the JSON
// form of a query spec, then its canonical key and JSON text again.
#include "FuzzSupport.h"
#include <sorvel_core/library/LibrarySpecJson.h>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    namespace specjson = sorvel::library::LibrarySpecJson;
    bool ok = false;
    const auto spec = specjson::fromJson (sorvel::fuzz::inputText (data, size), ok);
    if (ok)
    {
        specjson::canonicalKey (spec);
        specjson::toJson (spec);
    }
    return 0;
}
