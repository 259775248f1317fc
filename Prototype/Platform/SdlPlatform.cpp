// First cut: bodies follow.
#include "Platform/SdlPlatform.h"
namespace Tinderbrisk::Prototype {
struct SdlPlatform::Impl {};
std::unique_ptr<SdlPlatform> SdlPlatform::Open(int, char**, const SdlOptions&, std::string& error) { error = "not built yet"; return nullptr; }
int RunSdl(int argc, char** argv, const std::function<std::unique_ptr<App>(Platform&)>&, const SdlOptions& o) {
  std::string e; auto p = SdlPlatform::Open(argc, argv, o, e); return p ? 0 : 1;
}
std::string EncodeSettings(const std::vector<std::pair<std::string, std::string>>&) { return {}; }
std::vector<std::pair<std::string, std::string>> DecodeSettings(std::string_view) { return {}; }
}
