// The formats Initialize takes, and the samples made of a float mix in each.
#include "capture_format.h"

#include <gtest/gtest.h>

#include <cstring>

namespace pulse_backend {
namespace {

// Builds a format whose derived fields agree with each other, so that a case refused later is
// refused for the one thing it changes. For 16 bits, 2 channels and 48000 Hz the block is 16 / 8 *
// 2 = 4 bytes and the byte rate 192000.
WAVEFORMATEXTENSIBLE extensible(const GUID& subFormat, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE format{};
    format.Format.wFormatTag = WAVE_FORMAT_EXTENSIBLE;
    format.Format.nChannels = channels;
    format.Format.nSamplesPerSec = rate;
    format.Format.wBitsPerSample = bits;
    format.Format.nBlockAlign = static_cast<WORD>(bits / 8 * channels);
    format.Format.nAvgBytesPerSec = rate * format.Format.nBlockAlign;
    // cbSize counts only the bytes that follow the WAVEFORMATEX header, not the whole structure.
    format.Format.cbSize = sizeof format - sizeof format.Format;
    format.Samples.wValidBitsPerSample = bits;
    format.dwChannelMask =
        channels == 1 ? SPEAKER_FRONT_CENTER : SPEAKER_FRONT_LEFT | SPEAKER_FRONT_RIGHT;
    format.SubFormat = subFormat;
    return format;
}

// Reuses the consistent sizes of extensible(), then sets the tag and says that nothing follows the
// header. SubFormat stays PCM even under the float tag, so the plain float case expects kF32 from
// the tag alone.
WAVEFORMATEXTENSIBLE plain(WORD tag, WORD bits, WORD channels, DWORD rate) {
    WAVEFORMATEXTENSIBLE format = extensible(KSDATAFORMAT_SUBTYPE_PCM, bits, channels, rate);
    format.Format.wFormatTag = tag;
    format.Format.cbSize = 0;
    return format;
}

TEST(CaptureFormat, TakesSixteenBitOrFloatPlainOrExtensibleAndNothingElse) {
    using Change = void (*)(WAVEFORMATEXTENSIBLE&);
    struct Case {
        const char* name;
        WAVEFORMATEXTENSIBLE format;
        Change change;
        std::optional<CaptureFormat> expected;
    };
    // A do-nothing change lets the loop call every case's change without checking for null.
    const Change none = [](WAVEFORMATEXTENSIBLE&) {};
    const auto f32 = KSDATAFORMAT_SUBTYPE_IEEE_FLOAT;
    // The accepted rates include both ends, 8000 and 192000; 7999 and 192001 lie one step outside.
    // The refused formats with a change start from one that is otherwise taken and spoil a single
    // field.
    const Case cases[] = {
        {"pcm 48k stereo", plain(WAVE_FORMAT_PCM, 16, 2, 48000), none,
         CaptureFormat{48000, 2, SampleFormat::kS16}},
        {"float 16k mono", plain(WAVE_FORMAT_IEEE_FLOAT, 32, 1, 16000), none,
         CaptureFormat{16000, 1, SampleFormat::kF32}},
        {"extensible float", extensible(f32, 32, 2, 44100), none,
         CaptureFormat{44100, 2, SampleFormat::kF32}},
        {"extensible pcm", extensible(KSDATAFORMAT_SUBTYPE_PCM, 16, 1, 8000), none,
         CaptureFormat{8000, 1, SampleFormat::kS16}},
        {"extensible 192k", extensible(f32, 32, 2, 192000), none,
         CaptureFormat{192000, 2, SampleFormat::kF32}},
        {"24-bit pcm", plain(WAVE_FORMAT_PCM, 24, 2, 48000), none, std::nullopt},
        {"16-bit float", plain(WAVE_FORMAT_IEEE_FLOAT, 16, 2, 48000), none, std::nullopt},
        {"three channels", plain(WAVE_FORMAT_PCM, 16, 3, 48000), none, std::nullopt},
        {"7999 Hz", plain(WAVE_FORMAT_PCM, 16, 2, 7999), none, std::nullopt},
        {"192001 Hz", plain(WAVE_FORMAT_PCM, 16, 2, 192001), none, std::nullopt},
        {"block size off", plain(WAVE_FORMAT_PCM, 16, 2, 48000),
         [](WAVEFORMATEXTENSIBLE& f) { f.Format.nBlockAlign = 2; }, std::nullopt},
        {"byte rate off", plain(WAVE_FORMAT_PCM, 16, 2, 48000),
         [](WAVEFORMATEXTENSIBLE& f) { f.Format.nAvgBytesPerSec = 1; }, std::nullopt},
        {"extensible too short", extensible(f32, 32, 2, 48000),
         [](WAVEFORMATEXTENSIBLE& f) { f.Format.cbSize = 0; }, std::nullopt},
        {"24 valid bits", extensible(f32, 32, 2, 48000),
         [](WAVEFORMATEXTENSIBLE& f) { f.Samples.wValidBitsPerSample = 24; }, std::nullopt},
        {"surround speakers", extensible(f32, 32, 2, 48000),
         [](WAVEFORMATEXTENSIBLE& f) { f.dwChannelMask = 0x30; }, std::nullopt},
        {"unknown subformat", extensible(GUID{7, 0, 0x10, {}}, 32, 2, 48000), none, std::nullopt},
    };
    for (const Case& c : cases) {
        // The cases are const, so the change is made to a copy.
        WAVEFORMATEXTENSIBLE format = c.format;
        c.change(format);
        // Only the header is passed, but it is the first member of a whole WAVEFORMATEXTENSIBLE,
        // so the fields behind it are there to be read when cbSize announces them.
        EXPECT_EQ(captureFormatOf(format.Format), c.expected) << c.name;
    }
}

TEST(CaptureFormat, SixteenBitSamplesAreRoundedAndClampedOnceAndFloatIsKept) {
    // The scale is 32768: 0.5 gives 16384 and -1.0 gives -32768, while 1.25 and -1.5 run past the
    // ends. 0.99999 gives about 32767.67, which rounds to 32768, one too many for 16 bits, so the
    // clamp has to hold after rounding.
    const std::vector<float> mix = {0.5f, -1.0f, 1.25f, -1.5f, 100.0f / 32768, 0.99999f};
    std::vector<std::int16_t> s16(mix.size());
    const std::vector<std::uint8_t> s16Bytes =
        encodeSamples(mix, CaptureFormat{48000, 2, SampleFormat::kS16});
    // Must stop the test on a mismatch, as the copy below writes that many bytes into s16.
    ASSERT_EQ(s16Bytes.size(), mix.size() * 2);
    std::memcpy(s16.data(), s16Bytes.data(), s16Bytes.size());
    EXPECT_EQ(s16, (std::vector<std::int16_t>{16384, -32768, 32767, -32768, 100, 32767}));

    std::vector<float> f32(mix.size());
    const std::vector<std::uint8_t> f32Bytes =
        encodeSamples(mix, CaptureFormat{48000, 2, SampleFormat::kF32});
    ASSERT_EQ(f32Bytes.size(), mix.size() * 4);
    std::memcpy(f32.data(), f32Bytes.data(), f32Bytes.size());
    // Exact equality also shows that 1.25 and -1.5 come through beyond full scale.
    EXPECT_EQ(f32, mix) << "float is not clamped";
}

// Mono is the mean of the two channels: a tone at full scale on both stays at full scale, one
// channel alone is half as loud, and opposite channels cancel.
TEST(CaptureFormat, MonoIsTheMeanOfTheChannels) {
    // Interleaved left and right, so four frames: 0.5 and 0.0 make 0.25, and 0.25 and -0.25 make
    // 0. Doubling and halving a float is exact, so 0.99 can be compared without a tolerance.
    const std::vector<float> stereo = {0.99f, 0.99f, -1.0f, -1.0f, 0.5f, 0.0f, 0.25f, -0.25f};
    const std::vector<std::uint8_t> bytes =
        encodeSamples(stereo, CaptureFormat{48000, 1, SampleFormat::kF32});
    std::vector<float> mono(stereo.size() / 2);
    ASSERT_EQ(bytes.size(), mono.size() * sizeof(float));
    std::memcpy(mono.data(), bytes.data(), bytes.size());
    EXPECT_EQ(mono, (std::vector<float>{0.99f, -1.0f, 0.25f, 0.0f}));
}

}  // namespace
}  // namespace pulse_backend
