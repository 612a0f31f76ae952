#pragma once

// The sky model's interface as the renderer drives it: an atmosphere with its conditions
// (location, local time, precipitation, wind, cloud layers), haze, the camera and projection
// matrices of the face being drawn, drawing of sky and clouds into the current OpenGL target, and
// the sun's direction and colour. Directions are in the sky frame: y up, x east, z south.

#include <cstdint>
#include <memory>
#include <vector>

namespace sky {

struct Location {
    double latitude = 51.4769;  // degrees, north positive
    double longitude = 0.0;     // degrees, east positive
    double altitude = 0.0;      // metres
};

struct LocalTime {
    int year = 2000, month = 6, day = 21;
    int hour = 12, minute = 0;
    double seconds = 0.0;
    bool daylightSaving = false;
    double timeZone = 0.0;  // hours east of Greenwich
};

enum CloudLayerType : int {
    CIRRUS_FIBRATUS = 1,
    STRATUS = 2,
    CUMULUS_MEDIOCRIS = 3,
    CUMULUS_CONGESTUS = 4,
};

class Atmosphere;

// One layer of clouds. Lengths in metres; coverage is the fraction of the sky it covers.
class CloudLayer {
public:
    explicit CloudLayer(CloudLayerType type) : type_(type) {}

    CloudLayerType GetType() const { return type_; }
    // An infinite layer repeats its extent around the viewer; a finite one covers its extent once.
    void SetIsInfinite(bool infinite) { infinite_ = infinite; }
    bool GetIsInfinite() const { return infinite_; }
    void SetBaseAltitude(double metres) { baseAltitude_ = metres; }
    double GetBaseAltitude() const { return baseAltitude_; }
    void SetThickness(double metres) { thickness_ = metres; }
    double GetThickness() const { return thickness_; }
    void SetBaseLength(double metres) { length_ = metres; }
    double GetBaseLength() const { return length_; }
    void SetBaseWidth(double metres) { width_ = metres; }
    double GetBaseWidth() const { return width_; }
    void SetCoverage(double fraction) { coverage_ = fraction; }
    double GetCoverage() const { return coverage_; }
    void SetLayerPosition(double east, double south) { positionX_ = east, positionZ_ = south; }
    double GetLayerPositionX() const { return positionX_; }
    double GetLayerPositionZ() const { return positionZ_; }
    // A finite layer thins out toward its edges.
    void SetFadeTowardEdges(bool fade) { fadeTowardEdges_ = fade; }
    bool GetFadeTowardEdges() const { return fadeTowardEdges_; }

    // Fixes the layer's cloud pattern: the same type always gives the same clouds.
    void GenerateClouds(const Atmosphere& atmosphere);
    bool IsGenerated() const { return generated_; }
    unsigned GetSeed() const { return seed_; }

private:
    CloudLayerType type_;
    bool infinite_ = false;
    double baseAltitude_ = 0.0, thickness_ = 0.0, length_ = 0.0, width_ = 0.0, coverage_ = 0.0;
    double positionX_ = 0.0, positionZ_ = 0.0;
    bool fadeTowardEdges_ = false;
    bool generated_ = false;
    unsigned seed_ = 0;
};

struct CloudLayerFactory {
    static std::unique_ptr<CloudLayer> Create(CloudLayerType type) {
        return std::make_unique<CloudLayer>(type);
    }
};

enum PrecipitationType : int {
    NONE = 0,
    RAIN = 1,
    DRY_SNOW = 2,
    WET_SNOW = 3,
    SLEET = 4
};

class AtmosphericConditions {
public:
    // This model draws no precipitation; the type is kept so that callers can clear it.
    void SetPrecipitation(int type, double intensity, double nearClip = 0, double farClip = -1.0,
                          double intensityScale = -1.0);
    int GetPrecipitationType() const { return precipitationType_; }
    void RemoveAllCloudLayers() { cloudLayers_.clear(); }
    // This model has no wind; kept so that callers can reset it.
    void RemoveAllWindVolumes() {}
    // Takes ownership; returns the layer's handle (its index).
    int AddCloudLayer(std::unique_ptr<CloudLayer> layer);
    const std::vector<std::unique_ptr<CloudLayer>>& GetCloudLayers() const { return cloudLayers_; }
    void SetTime(const LocalTime& time) { time_ = time; }
    const LocalTime& GetTime() const { return time_; }
    void SetLocation(const Location& location) { location_ = location; }
    const Location& GetLocation() const { return location_; }

private:
    int precipitationType_ = NONE;
    std::vector<std::unique_ptr<CloudLayer>> cloudLayers_;
    LocalTime time_;
    Location location_;
};

class Atmosphere {
public:
    enum ErrorCode : int {
        E_NOERROR = 0,
        E_RESOURCES_PATH_INVALID = 1,
        E_CONFIGURATION_FILE_NOT_FOUND = 2
    };

    virtual ~Atmosphere() = default;

    // Reads the configuration from resourcePath; E_NOERROR on success.
    virtual int Initialize(int renderer, const char* resourcePath, bool rightHanded, void* environment) = 0;
    AtmosphericConditions& GetConditions() { return conditions_; }
    const AtmosphericConditions& GetConditions() const { return conditions_; }

    virtual void SetHaze(float red, float green, float blue, double depth, double density) = 0;
    // OpenGL column-major matrices of the view being drawn.
    virtual void SetCameraMatrix(const double matrix[16]) = 0;
    virtual void SetProjectionMatrix(const double matrix[16]) = 0;
    // Until called again with null, DrawSky and DrawObjects write into the caller's size x size
    // B, G, R, A pixels (rows from the top) instead of the current OpenGL target. False when the
    // model draws with OpenGL only; the caller then draws into its OpenGL target as before.
    virtual bool SetProcessorTarget(uint8_t* bgra, int size) {
        (void)bgra, (void)size;
        return false;
    }
    // Draw into the current OpenGL target (or the processor target).
    virtual bool DrawSky(bool drawSky, bool geocentric, double skyBoxDimension, bool drawStars,
                         bool clearDepth, bool drawSunAndMoon) = 0;
    virtual bool DrawObjects(bool drawClouds, bool drawPrecipitation, bool enableDepthTest,
                             float crepuscularRays) = 0;
    // Unit vector toward the sun, and the colour of its light (zero once it has set).
    virtual void GetSunPosition(float* x, float* y, float* z) = 0;
    virtual void GetSunColor(float* red, float* green, float* blue) = 0;

private:
    AtmosphericConditions conditions_;
};

}  // namespace sky
