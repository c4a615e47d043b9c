#pragma once

namespace velk
{

// Flush-to-zero for the JUCE-free code paths (offline renders, tests), so they
// run in the same floating-point mode as the plug-in's audio callback.
class ScopedFlushDenormals
{
public:
    ScopedFlushDenormals() noexcept;
    ~ScopedFlushDenormals() noexcept;
    ScopedFlushDenormals (const ScopedFlushDenormals&) = delete;
    ScopedFlushDenormals& operator= (const ScopedFlushDenormals&) = delete;

private:
    unsigned int saved = 0;
};

} // namespace velk
