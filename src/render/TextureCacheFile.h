#pragma once

// The cache's record of one texture file, for the cache's own files (TextureCache.cpp plans and
// reports, TextureCacheDecode.cpp decodes).

#include "render/TextureCache.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

struct TextureCache::File {
    enum class State {
        Header,      // its header is not read yet
        Unreadable,  // not an image that can be read, damaged past showing, or past the work limit
        Planned,     // header read, waiting for the plan or its decode
        Decoding,
        Loaded,
        LeftOff,  // the model's room cannot hold it even at its smallest
        Cancelled
    };
    State state = State::Header;
    std::string key;   // the resolved path
    std::string path;  // as the first material named it
    ImageFileHeader header;
    std::vector<size_t> materials;  // every material that names it, in the order they came
    int skip = 0;                   // top levels the plan leaves out
    int toldSkip = 0;               // the reduction last logged
    bool decodePosted = false;
    std::string reason;  // why it is unreadable or left off
    std::string decoderMessages;
    bool damaged = false;  // the decoder reported damage in its data; it is shown as decoded
    bool told = false;     // its failure or damage is logged
    std::shared_ptr<LoadedTexture> texture;  // complete once loaded
    std::shared_ptr<TextureBudget::Reservation> peakReservation;
    std::atomic<int> levelsLeft{0};
    std::atomic<bool> levelFailed{false};

    // What became of it, for the log and the report: empty when it is shown as sent (or its end
    // is not known yet).
    std::string Verdict() const {
        const std::string messages = decoderMessages.empty() ? "" : ": " + decoderMessages;
        switch (state) {
            case State::Unreadable:
                return damaged ? "damaged (" + reason + messages + "); left off"
                               : "left off: " + reason + messages;
            case State::LeftOff:
                return "left off: " + reason;
            case State::Loaded:
            case State::Planned:
            case State::Decoding: {
                std::string text;
                if (skip > 0)
                    text = "shown at " + std::to_string(Width(skip)) + " x " + std::to_string(Height(skip)) +
                           " of its " + std::to_string(header.width) + " x " + std::to_string(header.height);
                if (damaged)
                    text +=
                        (text.empty() ? "" : "; ") + ("damaged (" + decoderMessages + "); shown as decoded");
                return text;
            }
            case State::Header:
            case State::Cancelled:
                break;
        }
        return {};
    }

    int Width(int s) const { return header.width >> s; }
    int Height(int s) const { return header.height >> s; }
    // It takes part in the plan: its header is read and it is neither unreadable nor left off.
    bool Planning() const {
        return state == State::Planned || state == State::Decoding || state == State::Loaded;
    }
};
