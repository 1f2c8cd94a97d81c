#pragma once

namespace sorvel::library
{

/** One row of the built-in UCS list: constant texts that live as long as the process. */
struct UcsCatalogRow
{
    const char* catId;
    const char* category;
    const char* subCategory;
};

/** The rows of the UCS list in its own order (generated source table). */
extern const UcsCatalogRow kUcsCatalogRows[];
extern const int kUcsCatalogRowCount;

} // namespace sorvel::library
