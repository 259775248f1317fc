// The browser's stored files: the page's local storage, one entry per file under the key
// "tinderbrisk.file.<area>/<name>". A whole default match records in 3 to 6 KB, so fifty saved replays
// take well under 1 MB of the 5 MB and more that browsers give a page. A full or switched-off storage stores
// nothing and says so in the log.
#include <emscripten/emscripten.h>

#include <algorithm>
#include <cstdlib>

#include "Prototype/Platform/WebPlatform.h"

namespace Tinderbrisk::Prototype {

namespace {

EM_JS(char*, TbStoreGet, (const char* key), {
    try {
        var v = window.localStorage.getItem(UTF8ToString(key));
        if (v == null) return 0;
        var n = lengthBytesUTF8(v) + 1;
        var p = _malloc(n);
        stringToUTF8(v, p, n);
        return p;
    } catch (e) { return 0; }
});

// The value is handed over with its length: a record may hold any byte but NUL, as a C string would.
EM_JS(int, TbStoreSet, (const char* key, const char* value, int length), {
    try {
        window.localStorage.setItem(UTF8ToString(key), UTF8ToString(value, length));
        return 1;
    } catch (e) { return 0; }
});

EM_JS(int, TbStoreRemove, (const char* key), {
    try {
        var k = UTF8ToString(key);
        if (window.localStorage.getItem(k) == null) return 0;
        window.localStorage.removeItem(k);
        return 1;
    } catch (e) { return 0; }
});

// The names under a prefix, one a line.
EM_JS(char*, TbStoreList, (const char* prefix), {
    try {
        var pre = UTF8ToString(prefix);
        var out = [];
        for (var i = 0; i < window.localStorage.length; i++) {
            var k = window.localStorage.key(i);
            if (k != null && k.startsWith(pre)) out.push(k.substring(pre.length));
        }
        var s = out.join("\n");
        var n = lengthBytesUTF8(s) + 1;
        var p = _malloc(n);
        stringToUTF8(s, p, n);
        return p;
    } catch (e) { return 0; }
});

std::string Prefix(std::string_view area) { return "tinderbrisk.file." + std::string(area) + "/"; }

std::optional<std::string> Take(char* p) {
    if (p == nullptr) return std::nullopt;
    std::string s(p);
    std::free(p);
    return s;
}

} // namespace

bool WebPlatform::WriteStored(std::string_view area, std::string_view name, std::string_view bytes) {
    if (!StoredName(area) || !StoredName(name) || bytes.find('\0') != std::string_view::npos) return false;
    const std::string key = Prefix(area) + std::string(name);
    const std::string value(bytes);
    if (TbStoreSet(key.c_str(), value.c_str(), static_cast<int>(value.size())) != 0) return true;
    Log("[platform] file not stored: the page's storage is full or not available");
    return false;
}

std::optional<std::string> WebPlatform::ReadStored(std::string_view area, std::string_view name,
                                                   std::size_t maxBytes) const {
    if (!StoredName(area) || !StoredName(name)) return std::nullopt;
    std::optional<std::string> text = Take(TbStoreGet((Prefix(area) + std::string(name)).c_str()));
    if (text && text->size() > maxBytes) return std::nullopt;
    return text;
}

std::vector<std::string> WebPlatform::ListStored(std::string_view area) const {
    std::vector<std::string> names;
    if (!StoredName(area)) return names;
    const std::optional<std::string> all = Take(TbStoreList(Prefix(area).c_str()));
    if (!all) return names;
    std::size_t from = 0;
    while (from <= all->size()) {
        const std::size_t nl = std::min(all->find('\n', from), all->size());
        const std::string name = all->substr(from, nl - from);
        if (StoredName(name)) names.push_back(name);
        from = nl + 1;
    }
    return names;
}

bool WebPlatform::RemoveStored(std::string_view area, std::string_view name) {
    if (!StoredName(area) || !StoredName(name)) return false;
    return TbStoreRemove((Prefix(area) + std::string(name)).c_str()) != 0;
}

} // namespace Tinderbrisk::Prototype
