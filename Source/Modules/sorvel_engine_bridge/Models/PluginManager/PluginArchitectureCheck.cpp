#include "PluginArchitectureCheck.h"

namespace sorvel
{

namespace
{
    constexpr juce::uint16 archCheckPeMachineX64 = 0x8664;
    constexpr juce::uint16 archCheckElfMachineX64 = 62;

    juce::String archCheckMismatch (const juce::String& machineName)
    {
        return "Architecture mismatch: plugin is " + machineName + " but Sorvel is x64";
    }

    juce::String archCheckUnknown (juce::uint32 value)
    {
        return "unknown (0x" + juce::String::toHexString ((juce::int64) value) + ")";
    }

    juce::String archCheckElfMachineName (juce::uint16 machine)
    {
        switch (machine)
        {
            case 62:  return "x64 (64-bit)";
            case 3:   return "x86 (32-bit)";
            case 183: return "ARM64";
            default:  return archCheckUnknown (machine);
        }
    }

    /** The PE reader: "MZ", header offset at 60, "PE\0\0", machine type. */
    juce::String archCheckPe (juce::FileInputStream& in, juce::int64 length)
    {
        if (length < 72)
            return {};

        in.setPosition (0);
        if ((juce::uint16) in.readShort() != 0x5A4D)
            return {};

        in.setPosition (60);
        const auto headerOffset = in.readInt();
        if (headerOffset <= 0 || (juce::int64) headerOffset > length - 6)
            return {};

        in.setPosition (headerOffset);
        if ((juce::uint32) in.readInt() != 0x4550)
            return {};

        const auto machine = (juce::uint16) in.readShort();
        if (machine == archCheckPeMachineX64)
            return {};

        return archCheckMismatch (describePeMachine (machine));
    }

    /** The ELF reader: magic, data encoding at 5, e_machine at 18. */
    juce::String archCheckElf (juce::FileInputStream& in, juce::int64 length)
    {
        if (length < 20)
            return {};

        juce::uint8 header[20] {};
        in.setPosition (0);
        if (in.read (header, (int) sizeof (header)) != (int) sizeof (header))
            return {};

        if (header[0] != 0x7F || header[1] != 'E' || header[2] != 'L' || header[3] != 'F')
            return {};

        const bool bigEndian = header[5] == 2;
        const auto machine = (juce::uint16) (bigEndian ? (header[18] << 8) | header[19]
                                                       : (header[19] << 8) | header[18]);
        if (machine == archCheckElfMachineX64)
            return {};

        return archCheckMismatch (archCheckElfMachineName (machine));
    }

    juce::String archCheckRegularFile (const juce::File& file)
    {
        juce::FileInputStream in (file);
        if (! in.openedOk())
            return {};

        const auto length = in.getTotalLength();
        if (length < 4)
            return {};

        char magic[4] {};
        in.read (magic, 4);

        if (magic[0] == 'M' && magic[1] == 'Z')
            return archCheckPe (in, length);

        if (magic[0] == 0x7F && magic[1] == 'E' && magic[2] == 'L' && magic[3] == 'F')
            return archCheckElf (in, length);

        return {};
    }

    /** A bundle is judged only when it has no library for this machine: the
        first other "<machine>-linux" library found speaks for it. */
    juce::String archCheckBundle (const juce::File& bundle)
    {
        const auto contents = bundle.getChildFile ("Contents");
        if (! contents.isDirectory())
            return {};

        if (contents.getChildFile ("x86_64-linux").isDirectory())
            return {};

        auto folders = contents.findChildFiles (juce::File::findDirectories, false, "*-linux");
        folders.sort();

        for (auto& folder : folders)
        {
            auto libraries = folder.findChildFiles (juce::File::findFiles, false, "*.so");
            libraries.sort();

            for (auto& library : libraries)
                if (auto answer = archCheckRegularFile (library); answer.isNotEmpty())
                    return answer;
        }

        return {};
    }
}

juce::String describePeMachine (juce::uint16 machine)
{
    switch (machine)
    {
        case 0x8664: return "x64 (64-bit)";
        case 0x014C: return "x86 (32-bit)";
        case 0xAA64: return "ARM64";
        default:     return archCheckUnknown (machine);
    }
}

juce::String checkPluginArchitecture (const juce::File& file)
{
    const auto path = file.getFullPathName();

    if (file.isDirectory())
        return path.endsWithIgnoreCase (".vst3") ? archCheckBundle (file) : juce::String();

    if (! file.existsAsFile())
        return {};

    if (! (path.endsWithIgnoreCase (".dll") || path.endsWithIgnoreCase (".vst3") || path.endsWithIgnoreCase (".so")))
        return {};

    return archCheckRegularFile (file);
}

} // namespace sorvel
