// lumaroam-skygen: renders a cube map from the sky model for a place, date and time, with an
// asphalt ground, and writes the six faces FR, LF, BK, RT, UP, DN as JPEG (or PNG) files.
//
//   lumaroam-skygen --out DIR [--date 2024-04-15] [--time 07:30] [--lat 47.4] [--lon 8.5]
//                   [--zone 1] [--north 0] [--type 2] [--ground asphalt|sky] [--png] [--quality 85]

#include "AsphaltGround.h"

#include "base/JulianDay.h"
#include "render/RaytraceImpl.h"

#include <FreeImage.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

// Defaults apply when a flag is absent; a repeated flag overwrites the earlier value.
struct Options {
    std::string out;
    int year = 2024, month = 4, day = 15, hour = 7, minute = 30;
    float latitude = 47.4f, longitude = 8.5f, timeZone = 1.0f, northAngle = 0.0f;
    int type = BackgroundFine2;
    bool asphalt = true;
    bool png = false;
    int quality = 85;
};

int Usage() {
    std::fprintf(
        stderr,
        "usage: lumaroam-skygen --out DIR [--date YYYY-MM-DD] [--time HH:MM] [--lat DEG] [--lon DEG]\n"
        "                       [--zone HOURS] [--north RAD] [--type 0-4] [--ground asphalt|sky] [--png]\n"
        "                       [--quality 1-100]\n");
    // Exit status 2 marks a usage error, apart from 1 for render or write failures.
    return 2;
}

bool Parse(int argc, char** argv, Options& o) {
    for (int i = 1; i < argc; ++i) {
        const std::string key = argv[i];
        // --png is the only flag without a value; every other key consumes the next argument.
        if (key == "--png") {
            o.png = true;
            continue;
        }
        // A key given as the last argument has no value, so parsing fails.
        if (i + 1 >= argc)
            return false;
        const char* value = argv[++i];
        if (key == "--out")
            o.out = value;
        else if (key == "--date") {
            // All three fields must parse, or the arguments are rejected.
            if (std::sscanf(value, "%d-%d-%d", &o.year, &o.month, &o.day) != 3)
                return false;
        } else if (key == "--time") {
            if (std::sscanf(value, "%d:%d", &o.hour, &o.minute) != 2)
                return false;
        } else if (key == "--lat")
            o.latitude = std::strtof(value, nullptr);
        else if (key == "--lon")
            o.longitude = std::strtof(value, nullptr);
        else if (key == "--zone")
            o.timeZone = std::strtof(value, nullptr);
        else if (key == "--north")
            o.northAngle = std::strtof(value, nullptr);
        else if (key == "--type")
            o.type = std::atoi(value);
        else if (key == "--quality")
            o.quality = std::atoi(value);
        else if (key == "--ground") {
            // strcmp returns nonzero on a mismatch, so this rejects any value that is neither
            // word.
            if (std::strcmp(value, "asphalt") && std::strcmp(value, "sky"))
                return false;
            o.asphalt = !std::strcmp(value, "asphalt");
        } else
            return false;
    }
    // The output directory is required, and the type and quality ranges are checked here, once
    // every key has been read.
    return !o.out.empty() && o.type >= 0 && o.type <= 4 && o.quality >= 1 && o.quality <= 100;
}

bool WriteFace(const uint8_t* face, int size, const std::filesystem::path& path, bool png, int quality) {
    // The pitch is size * 4 bytes, the masks place red in the third byte of each pixel, and TRUE
    // reads the rows top-down, matching the face layout.
    FIBITMAP* bgra = FreeImage_ConvertFromRawBits(const_cast<uint8_t*>(face), size, size, size * 4, 32,
                                                  0xFF0000, 0xFF00, 0xFF, TRUE);
    if (!bgra)
        return false;
    // Converting to 24 bits drops alpha for the file formats; each bitmap is released on every
    // return path.
    FIBITMAP* rgb = FreeImage_ConvertTo24Bits(bgra);
    FreeImage_Unload(bgra);
    if (!rgb)
        return false;
    const bool ok =
        FreeImage_Save(png ? FIF_PNG : FIF_JPEG, rgb, path.c_str(), png ? 0 : quality | JPEG_OPTIMIZE);
    FreeImage_Unload(rgb);
    return ok;
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    if (!Parse(argc, argv, o))
        return Usage();

    SunSettings sun;
    sun.northAngle = o.northAngle;
    sun.latitude = o.latitude;
    sun.longitude = o.longitude;
    // The time zone is not part of this call; it goes into SunSettings on its own.
    sun.julianDay = DateTimeToJulianDay(o.year, o.month, o.day, o.hour, o.minute, 0, o.longitude);
    sun.timeZone = o.timeZone;
    // The renderer's own background rebuild, run once, with the faces and the sun light it leaves.
    SkyFaceSet sky;
    std::string problem;
    // On success the faces, their size and names, and the sun direction, colour and exposure used
    // are read from sky; on failure problem holds the message.
    if (!RenderSkyFaces(sun, static_cast<BackgroundType>(o.type), sky, problem)) {
        std::fprintf(stderr, "lumaroam-skygen: %s\n", problem.c_str());
        return 1;
    }

    if (o.asphalt) {
        // The ground takes the renderer's own sun and exposure, so it matches the sky it is
        // painted over.
        GroundLight light;
        for (int c = 0; c < 3; ++c) {
            light.towardSun[c] = sky.towardSun[c];
            light.sunColour[c] = sky.sunColour[c];
        }
        light.exposure = sky.exposure;
        // Pointers into the face buffers, so the ground is painted in place before the faces are
        // written.
        uint8_t* faces[SkyFaceSet::kFaces];
        for (int k = 0; k < SkyFaceSet::kFaces; ++k)
            faces[k] = sky.faces[k].data();
        PaintAsphaltGround(faces, sky.size, light);
    }

    std::error_code error;
    // The error_code form does not throw; if the directory cannot be made, the first write fails
    // and reports its path.
    std::filesystem::create_directories(o.out, error);
    for (int k = 0; k < SkyFaceSet::kFaces; ++k) {
        const auto path =
            std::filesystem::path(o.out) / (std::string(sky.names[k]) + (o.png ? ".png" : ".jpg"));
        if (!WriteFace(sky.faces[k].data(), sky.size, path, o.png, o.quality)) {
            std::fprintf(stderr, "lumaroam-skygen: cannot write %s\n", path.c_str());
            // Stops at the first face that fails; faces already written stay on disk.
            return 1;
        }
    }
    return 0;
}
