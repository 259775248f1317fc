// The desktop's QR encoder: Debian's qrcodegen (libqrcodegencpp-dev).
#include "Prototype/Platform/QrCode.h"

#include <exception>
#include <string>

#include <qrcodegen.hpp>

namespace Tinderbrisk::Prototype {

std::optional<QrModules> EncodeQr(std::string_view text) {
    if (text.empty() || text.size() >= QrMaxText) return std::nullopt;
    try {
        const qrcodegen::QrCode qr =
            qrcodegen::QrCode::encodeText(std::string(text).c_str(), qrcodegen::QrCode::Ecc::MEDIUM);
        QrModules m;
        m.Size = qr.getSize();
        m.Dark.resize(static_cast<std::size_t>(m.Size * m.Size));
        for (int y = 0; y < m.Size; ++y)
            for (int x = 0; x < m.Size; ++x) m.Dark[static_cast<std::size_t>(y * m.Size + x)] = qr.getModule(x, y);
        return m;
    } catch (const std::exception&) {
        // data_too_long: cannot happen below QrMaxText, and a missing code is shown as none
        return std::nullopt;
    }
}

} // namespace Tinderbrisk::Prototype
