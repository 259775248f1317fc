// What the client needs of the machine it runs on, apart from drawing: the screen's facts, clocks,
// stored settings and files, the program's facts, the log, captures, quitting, text input, sound and
// the window. Each platform (SdlPlatform, WebPlatform, TestPlatform) implements it; the drawing core
// (DrawCore) is shared and knows nothing of it.
//
// Safe area: SafeArea() is in pixels with its origin at the BOTTOM-LEFT corner and y upward.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "Prototype/Platform/GuiTypes.h"

namespace Tinderbrisk::Prototype {

class Host {
public:
    virtual ~Host();

    // --- screen ---
    virtual int ScreenWidth() const = 0; // pixels
    virtual int ScreenHeight() const = 0;
    virtual Rect SafeArea() const = 0; // pixels, origin bottom-left, y up
    virtual bool Desktop() const = 0;  // false on phones and tablets
    // Whether the system asks for less motion on the screen (a browser's prefers-reduced-motion).
    virtual bool PrefersReducedMotion() const { return false; }
    // How far two fingers on the screen spread (above 1) or closed (below 1) since the last call, as
    // the ratio of their distances; 1 where they did not (or the host has no touch screen).
    virtual float TakePinch() { return 1; }
    // Screen pixels per CSS pixel (a point, the unit touch-target sizes are given in): 2 or 3 on
    // most phones. A host that cannot tell keeps 1.
    virtual float DevicePixelRatio() const { return 1; }
    virtual void SetTargetFrameRate(int framesPerSecond) = 0;
    virtual void SetKeepScreenOn(bool on) = 0;
    // How often the program came back to the foreground so far (a page shown again after it was
    // hidden or frozen): a connection may have died meanwhile without a word. A host that is never
    // put away keeps 0.
    virtual std::uint32_t Resumes() const { return 0; }

    // --- clocks ---
    virtual float DeltaTime() const = 0;             // seconds of the last frame
    virtual double UnscaledTime() const = 0;         // seconds since start, at this frame's start
    virtual double RealTimeSinceStartup() const = 0; // seconds since start, now
    virtual std::int64_t LocalNowTicks() const = 0;  // local date-time, 100 ns since 0001-01-01

    // --- stored settings (persisted by the platform) ---
    virtual std::optional<std::string> GetSetting(const std::string& key) const = 0;
    virtual void SetSetting(const std::string& key, const std::string& value) = 0;

    // --- stored files: whole files the game keeps between runs (the saved replays) ---
    // An area is a folder of the game's own and a name a file in it; both come from the game, never
    // from outside input, and must pass StoredName (else nothing is written, read or removed). A write
    // replaces the file whole or leaves the old one; a read gives none for a missing file and for one
    // longer than maxBytes. A host without storage keeps these defaults: nothing is stored.
    virtual bool WriteStored(std::string_view area, std::string_view name, std::string_view bytes) {
        (void)area;
        (void)name;
        (void)bytes;
        return false;
    }
    virtual std::optional<std::string> ReadStored(std::string_view area, std::string_view name,
                                                  std::size_t maxBytes) const {
        (void)area;
        (void)name;
        (void)maxBytes;
        return std::nullopt;
    }
    // The names in an area (only those StoredName accepts), in no particular order.
    virtual std::vector<std::string> ListStored(std::string_view area) const {
        (void)area;
        return {};
    }
    virtual bool RemoveStored(std::string_view area, std::string_view name) {
        (void)area;
        (void)name;
        return false;
    }
    // 1 to 64 of [A-Za-z0-9._-], starting with a letter or digit: never a path, never hidden.
    static bool StoredName(std::string_view name);

    // --- program facts ---
    virtual const std::vector<std::string>& Arguments() const = 0; // without the program name
    virtual std::string PageAddress() const = 0;                   // address of the hosting page; empty on desktop
    virtual std::string Version() const = 0;
    virtual void Log(std::string_view line) = 0; // debug log
    // Writes the current frame, once it has been drawn, to a PNG file at path.
    virtual void CaptureScreen(const std::string& path) = 0;
    virtual void Quit() = 0;
    virtual bool QuitRequested() const = 0;

    // Text input (on-screen keyboard, IME) is wanted while a text field has the focus.
    virtual void SetTextInputActive(bool on) = 0;

    // --- sound and window (optional: a host without them keeps these no-ops) ---
    // Starts one effect at volume 0..1 over whatever else is playing; never blocks.
    virtual void PlaySound(SoundId id, float volume) {
        (void)id;
        (void)volume;
    }
    // The window over the whole screen, or back to a window.
    virtual void SetFullscreen(bool on) { (void)on; }

    // --- passing a link on (optional: a host without them keeps these defaults) ---
    // Puts text on the system clipboard; false where the host has none or refuses it (a browser page
    // that is no secure context), and then the game shows the text for the player to copy.
    virtual bool CopyText(std::string_view text) {
        (void)text;
        return false;
    }
    // The clipboard refused an earlier CopyText after it said yes (a browser answers later); read once.
    virtual bool CopyRefusedSince() { return false; }
    // The system's own share sheet, where there is one (a browser's Web Share API).
    virtual bool CanShare() const { return false; }
    virtual void Share(std::string_view title, std::string_view link) {
        (void)title;
        (void)link;
    }
    // Shows text the player copies by hand, selected, over the given pixel rectangle (origin top-left),
    // where the host can offer that; an empty text takes it away.
    virtual void ShowSelectedText(std::string_view text, Rect pixels) {
        (void)text;
        (void)pixels;
    }
    // The page's address becomes this one (the same page without the link that opened it), so that a
    // reload does not open the link again; the history keeps no entry for the old one.
    virtual void ReplacePageAddress(std::string_view address) { (void)address; }

protected:
    Host() = default;
};

} // namespace Tinderbrisk::Prototype
