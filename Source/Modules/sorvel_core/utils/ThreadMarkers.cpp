#include "ThreadMarkers.h"

namespace sorvel
{

bool& inlineDispatchMarker() noexcept
{
    thread_local bool marker = false;
    return marker;
}

bool& noUiWorkMarker() noexcept
{
    thread_local bool marker = false;
    return marker;
}

DirectInvokeScope::DirectInvokeScope() noexcept
    : previousInlineDispatch (inlineDispatchMarker()), previousNoUiWork (noUiWorkMarker())
{
    inlineDispatchMarker() = true;
    noUiWorkMarker() = true;
}

DirectInvokeScope::~DirectInvokeScope()
{
    inlineDispatchMarker() = previousInlineDispatch;
    noUiWorkMarker() = previousNoUiWork;
}

} // namespace sorvel
