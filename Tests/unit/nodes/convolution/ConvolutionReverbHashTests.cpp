// The two fingerprints of the convolution reverb: the parameter hash that
// judges cached renders stale (it follows the IR's content, not its name)
// and the modification hash that judges a processed IR current.

#include "TestHelpers/SorvelUnitTest.h"
#include "Utils/TestPaths.h"
#include "TestHelpers/ScopedTestFolder.h"
#include "unit/nodes/convolution/ConvolutionTestSupport.h"

#include <set>

namespace sorvel::tests
{
using SorvelNodes::SorvelConvolutionReverbNode;
namespace cs = convolution_support;

class ConvolutionReverbHashTests : public SorvelUnitTest
{
public:
    ConvolutionReverbHashTests() : SorvelUnitTest ("ConvolutionReverb Parameter Hash Tests", "Cache/Hash") {}

    void runTest() override
    {
        beginTest ("The parameter hash changes when an IR is loaded and when it is cleared, and is never 0");
        {
            SorvelConvolutionReverbNode node (2000);
            const auto empty = node.computeParameterHash();
            node.loadImpulseResponse (cs::makeImpulse (2, 1024), 44100.0);
            const auto loaded = node.computeParameterHash();
            expect (empty != loaded, "loading changes the hash");
            expect (loaded != 0);
            node.clearImpulseResponse();
            expect (node.computeParameterHash() != loaded, "clearing changes the hash");
        }

        beginTest ("Two IR files with one name but different content give different hashes");
        {
            ScopedTestFolder folder ("convolution_hash");
            const auto a = folder.child ("a").getChildFile ("room.wav");
            const auto b = folder.child ("b").getChildFile ("room.wav");
            a.getParentDirectory().createDirectory();
            b.getParentDirectory().createDirectory();
            expect (cs::writeWav (a, cs::makeImpulse (2, 1024), 48000.0));
            expect (cs::writeWav (b, cs::makeDecayingNoise (1024, 2, 3), 48000.0));

            SorvelConvolutionReverbNode na (2005), nb (2006);
            expect (na.loadImpulseResponse (a) && nb.loadImpulseResponse (b));
            expectEquals (na.getCurrentIRName(), nb.getCurrentIRName());
            expect (na.getIRIdentity().isValid());
            expect (na.computeParameterHash() != nb.computeParameterHash());

            // Equal bytes passed as data: equal hashes; one byte apart: different.
            SorvelConvolutionReverbNode x (2007), y (2008), z (2009);
            const auto bytes = cs::encodeWav (cs::makeImpulse (2, 256), 48000.0);
            auto other = bytes;
            static_cast<char*> (other.getData())[other.getSize() - 1] ^= 1;
            x.loadImpulseResponse (bytes.getData(), bytes.getSize());
            y.loadImpulseResponse (bytes.getData(), bytes.getSize());
            z.loadImpulseResponse (other.getData(), other.getSize());
            expect (x.computeParameterHash() == y.computeParameterHash());
            expect (x.computeParameterHash() != z.computeParameterHash());
        }

        beginTest ("The modification hash is stable, follows every shaping value and only those");
        {
            SorvelConvolutionReverbNode node (2042);
            const auto base = node.computeIRModificationHash();
            expect (base == node.computeIRModificationHash(), "deterministic");

            std::set<uint64_t> seen { base };
            node.setPitchShift (1.0f);
            seen.insert (node.computeIRModificationHash());
            node.setAttack (0.5f);
            seen.insert (node.computeIRModificationHash());
            node.setAttack (0.5f + 1.0e-4f);
            seen.insert (node.computeIRModificationHash());
            node.setReverse (true);
            seen.insert (node.computeIRModificationHash());
            expectEquals ((int) seen.size(), 5, "each shaping change gives a new hash");

            const auto before = node.computeIRModificationHash();
            node.setReverbGain (-6.0f);
            node.setLowCutFreq (200.0f);
            expect (node.computeIRModificationHash() == before, "signal-path values do not reshape");

            // The high half of the 64 bits is used.
            bool high = false;
            for (auto h : seen)
                high = high || (h >> 32) != 0;
            expect (high);
        }
    }
};

static ConvolutionReverbHashTests convolutionReverbHashTests;

} // namespace sorvel::tests
