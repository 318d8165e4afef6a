// Any text through the conversion to LFS's code pages and back, and any bytes
// through the decoder and the colour stripper.
#include "text/LfsText.h"
#include "text/TextUtils.h"

#include <fuzzer/FuzzedDataProvider.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FuzzedDataProvider provider(data, size);
    const int limit = provider.ConsumeIntegralInRange<int>(0, 300);
    const std::string raw = provider.ConsumeRemainingBytesAsString();
    const QByteArray bytes(raw.data(), int(raw.size()));

    const QString text = QString::fromUtf8(bytes);
    const QByteArray converted = toLfsText(text, limit);
    bool ascii = true;
    for (const QChar character : text)
        ascii = ascii && character.unicode() < 0x80;
    if (!ascii && converted.size() > limit)
        __builtin_trap();
    fromLfsText(converted);
    lfsTextFromConfig(bytes, limit);
    fromLfsText(bytes);
    if (stripColours(bytes).size() > bytes.size())
        __builtin_trap();
    return 0;
}
