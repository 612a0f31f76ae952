/*
 * Builds a two-storey sample house as a PluginModel entirely in code. It makes materials, three of
 * them textured with PNGs written into the given folder, and separate meshes for ground, shell,
 * floors, stair, glass, furniture, a light panel and four tree billboards. It also adds omni, spot
 * and light-emitting lights, a background, a camera and two scenes. Walls are boxes placed around
 * rectangular openings, and every shape goes through a MeshBuilder that appends to the mesh it was
 * given. Material numbers are positions in model.materials, in the order addMaterial is called.
 */
#include "SampleHouse.h"

#include <QDir>
#include <QFileInfo>

#include <cmath>

#include "TextureCanvas.h"

namespace {

constexpr float kWall = 8;      // wall thickness
constexpr float kStorey = 110;  // floor to ceiling
constexpr float kSlab = 8;      // floor slab
constexpr float kWidth = 600;   // along x
constexpr float kDepth = 400;   // along y

// An existing file is kept and its path returned, so later runs don't rewrite the textures.
QString WriteTexture(const QString& folder, const char* name, const TextureCanvas& image, bool hasAlpha) {
    const QString path = QDir(folder).filePath(QLatin1String(name));
    if (!QFileInfo::exists(path))
        image.savePng(path.toStdString(), hasAlpha);
    return path;
}

// Always opaque; the components are meant to be in 0 to 255 before the cast to 8 bits.
Rgba Colour(int r, int g, int b) {
    return {uint8_t(r), uint8_t(g), uint8_t(b), 255};
}

TextureCanvas FloorTexture() {
    TextureCanvas img(256, 256, Colour(0, 0, 0));
    for (int plank = 0; plank < 8; ++plank) {
        // Eight planks, each 32 pixels high, fill the 256 rows. Plank 1 gets shade 150 + 37 = 187,
        // and plank 2 gets 150 + 34 = 184.
        const int shade = 150 + (plank * 37) % 40;
        img.fillRect(0, plank * 32, 256, 32, Colour(shade, shade * 3 / 4, shade / 2));
        const Rgba seam = Colour(90, 60, 35);
        img.drawLine(0, plank * 32, 255, plank * 32, seam);
        // Each plank's end joint sits at a different x: plank 1 at 97, plank 2 at 194, plank 3 at
        // 291 mod 256 = 35.
        const int joint = (plank * 97) % 256;
        img.drawLine(joint, plank * 32, joint, plank * 32 + 31, seam);
        for (int grain = 0; grain < 6; ++grain) {
            const int y = plank * 32 + 4 + grain * 5;
            // Odd-numbered grain lines slope down by one pixel across the width.
            img.drawLine(0, y, 255, y + (grain % 2), Colour(shade - 20, shade * 3 / 4 - 15, shade / 2 - 10));
        }
    }
    return img;
}

TextureCanvas WallTexture() {
    TextureCanvas img(256, 256, Colour(235, 228, 214));
    for (int row = 0; row < 16; ++row)
        for (int col = 0; col < 8; ++col) {
            // Bricks of 30 by 14 in cells of 32 by 16 leave 2 pixels of mortar in the base colour.
            // Odd rows are shifted by 16.
            const int x = col * 32 + (row % 2) * 16;
            // The tone varies in five steps of 4, from 222 to 238.
            const int tone = 222 + ((row * 7 + col * 13) % 5) * 4;
            img.fillRect(x % 256, row * 16, 30, 14, Colour(tone, tone - 8, tone - 22));
        }
    return img;
}

TextureCanvas TreeTexture() {
    TextureCanvas img(128, 256);  // transparent
    img.fillRect(58, 150, 12, 106, Colour(95, 65, 40));
    const int blobs[][3] = {{64, 90, 50}, {40, 120, 34}, {88, 118, 34}, {64, 50, 36}, {64, 140, 30}};
    for (const auto& b : blobs)
        img.fillDisc(b[0], b[1], b[2], Colour(50, 110 + b[2], 45));
    return img;
}

wire::MaterialInfo Material(Vec3 colour, float specular = 0.1f, int glossiness = 0) {
    wire::MaterialInfo m;
    m.ambient = colour;
    m.diffuse = colour;
    m.specular = {specular, specular, specular};
    m.diffuseFactor = 1;
    m.specularFactor = 20;
    m.glossiness = glossiness;
    m.refractionIndex = 1;
    m.opacity = 1;
    return m;
}

// A wall along x (from x0 to x1 at y, thickness along +y) or along y, with rectangular openings
// given by their position along the wall and their sill and head heights.
struct Opening {
    // from and to are distances along the wall from its start; sill and head are heights above the
    // wall's base z0.
    float from, to, sill, head;
};

// Openings must be sorted and lie inside the wall. Each one adds the solid part up to it, a part
// below the sill (none for a sill of 0, as for doors) and a part above the head. The last box
// closes the wall to x1. The south wall's openings at 100–180 and 380–500 leave solid stretches
// 0–100, 180–380 and 500–600.
void WallAlongX(MeshBuilder& b, float x0, float x1, float y, float z0, float height,
                std::vector<Opening> openings, int material) {
    float x = x0;
    const float z1 = z0 + height;
    for (const Opening& o : openings) {
        b.box({x, y, z0}, {x0 + o.from, y + kWall, z1}, material, 100);
        if (o.sill > 0)
            b.box({x0 + o.from, y, z0}, {x0 + o.to, y + kWall, z0 + o.sill}, material, 100);
        b.box({x0 + o.from, y, z0 + o.head}, {x0 + o.to, y + kWall, z1}, material, 100);
        x = x0 + o.to;
    }
    b.box({x, y, z0}, {x1, y + kWall, z1}, material, 100);
}

// Mirrors WallAlongX with the axes swapped, with the thickness running along +x from x.
void WallAlongY(MeshBuilder& b, float y0, float y1, float x, float z0, float height,
                std::vector<Opening> openings, int material) {
    float y = y0;
    const float z1 = z0 + height;
    for (const Opening& o : openings) {
        b.box({x, y, z0}, {x + kWall, y0 + o.from, z1}, material, 100);
        if (o.sill > 0)
            b.box({x, y0 + o.from, z0}, {x + kWall, y0 + o.to, z0 + o.sill}, material, 100);
        b.box({x, y0 + o.from, z0 + o.head}, {x + kWall, y0 + o.to, z1}, material, 100);
        y = y0 + o.to;
    }
    b.box({x, y, z0}, {x + kWall, y1, z1}, material, 100);
}

void Table(MeshBuilder& b, Vec3 at, int wood) {
    // A top of 60 by 36 spans heights 28 to 30. The four 3 by 3 legs stand at offsets 2 and 55
    // along x and 2 and 31 along y, inset 2 from each corner.
    b.box({at.x, at.y, at.z + 28}, {at.x + 60, at.y + 36, at.z + 30}, wood, 40);
    for (float dx : {2.0f, 55.0f})
        for (float dy : {2.0f, 31.0f})
            b.box({at.x + dx, at.y + dy, at.z}, {at.x + dx + 3, at.y + dy + 3, at.z + 28}, wood, 40);
}

void Chair(MeshBuilder& b, Vec3 at, int fabric) {
    // The seat is 18 by 18 at heights 16 to 19. The back is a 3-deep box on the +y edge rising to
    // 38, with four 2 by 2 legs below the seat.
    b.box({at.x, at.y, at.z + 16}, {at.x + 18, at.y + 18, at.z + 19}, fabric);
    b.box({at.x, at.y + 15, at.z + 19}, {at.x + 18, at.y + 18, at.z + 38}, fabric);
    for (float dx : {0.0f, 16.0f})
        for (float dy : {0.0f, 16.0f})
            b.box({at.x + dx, at.y + dy, at.z}, {at.x + dx + 2, at.y + dy + 2, at.z + 16}, fabric);
}

}  // namespace

PluginModel BuildSampleHouse(const QString& textureFolder) {
    // The folder is made first so that WriteTexture can save into it.
    QDir().mkpath(textureFolder);
    PluginModel model;
    model.name = QStringLiteral("Sample House");

    auto addMaterial = [&](wire::MaterialInfo info, QString texture = {}) {
        model.materials.push_back({info, texture, {}});
        // The returned number is the new material's position, which faces use as their material.
        return int(model.materials.size()) - 1;
    };
    const int grass = addMaterial(Material({0.32f, 0.5f, 0.22f}, 0.0f));
    const int plaster = addMaterial(Material({0.92f, 0.9f, 0.86f}),
                                    WriteTexture(textureFolder, "wall.png", WallTexture(), false));
    const int floor = addMaterial(Material({0.7f, 0.5f, 0.3f}, 0.3f, 0),
                                  WriteTexture(textureFolder, "floor.png", FloorTexture(), false));
    const int concrete = addMaterial(Material({0.6f, 0.6f, 0.58f}));
    const int wood = addMaterial(Material({0.55f, 0.35f, 0.2f}, 0.2f));
    const int fabric = addMaterial(Material({0.25f, 0.35f, 0.6f}, 0.0f));
    wire::MaterialInfo glassInfo = Material({0.85f, 0.92f, 0.95f}, 0.8f);
    glassInfo.opacity = 0.2f;
    glassInfo.refractionIndex = 1.5f;
    glassInfo.reflection = 0.08f;
    const int glass = addMaterial(glassInfo);
    const int panel = addMaterial(Material({1.0f, 1.0f, 0.95f}, 0.0f));
    wire::MaterialInfo treeInfo = Material({0.3f, 0.5f, 0.25f}, 0.0f);
    const int tree = addMaterial(treeInfo, WriteTexture(textureFolder, "tree.png", TreeTexture(), true));

    // Ground plane.
    PluginMesh ground;
    // The ground is 3600 by 3400, so at scale 200 the grass texture repeats 18 by 17 times.
    MeshBuilder(&ground).quad({-1500, -1500, 0}, {2100, -1500, 0}, {2100, 1900, 0}, {-1500, 1900, 0}, grass,
                              200);
    model.meshes.push_back(std::move(ground));

    PluginMesh shell;
    MeshBuilder b(&shell);
    // The upper storey starts at 118: the ceiling height of 110 plus the 8-thick slab.
    const float upper = kStorey + kSlab;
    // Floors: ground slab, upper slab with a stairwell opening along the west wall, flat roof.
    b.box({0, 0, -kSlab}, {kWidth, kDepth, 0.5f}, concrete);
    // The two boxes of the upper slab leave a hole at x 8 to 60, y 8 to 140, for the stair.
    b.box({kWall, 140, kStorey}, {kWidth - kWall, kDepth - kWall, upper}, concrete);
    b.box({60, kWall, kStorey}, {kWidth - kWall, 140, upper}, concrete);
    // The roof sits at 228 to 236: one more storey above 118.
    b.box({0, 0, upper + kStorey}, {kWidth, kDepth, upper + kStorey + kSlab}, concrete);
    // Walls, each storey: windows on the south and north, a door on the east.
    for (float z0 : {0.5f, upper}) {
        const bool ground = z0 < 1;
        WallAlongX(b, 0, kWidth, 0, z0, kStorey, {{100, 180, 36, 86}, {380, 500, 30, 86}}, plaster);
        // The north wall's outer face lies on y = 400, since its thickness runs along +y from 392.
        WallAlongX(b, 0, kWidth, kDepth - kWall, z0, kStorey, {{250, 330, 36, 86}}, plaster);
        // The west and east walls run from y 8 to 392, between the south and north walls.
        WallAlongY(b, kWall, kDepth - kWall, 0, z0, kStorey, {{220, 280, 40, 86}}, plaster);
        if (ground)
            WallAlongY(b, kWall, kDepth - kWall, kWidth - kWall, z0, kStorey, {{150, 190, 0, 84}}, plaster);
        else
            WallAlongY(b, kWall, kDepth - kWall, kWidth - kWall, z0, kStorey, {{150, 230, 36, 86}}, plaster);
        // An inner wall between two rooms, with a doorway.
        WallAlongY(b, kWall, kDepth - kWall, 320, z0, kStorey, {{200, 236, 0, 84}}, plaster);
    }
    model.meshes.push_back(std::move(shell));

    // Wooden floors inside, on their own mesh so that their texture scale is the floor's.
    PluginMesh floors;
    MeshBuilder f(&floors);
    // The ground floor lies at z 1, half a unit above the slab, with texture scale 60.
    f.quad({kWall, kWall, 1}, {kWidth - kWall, kWall, 1}, {kWidth - kWall, kDepth - kWall, 1},
           {kWall, kDepth - kWall, 1}, floor, 60);
    // The upper floor quad leaves out the stairwell strip x below 60, as the slab does.
    f.quad({60, 140, upper + 0.5f}, {kWidth - kWall, 140, upper + 0.5f},
           {kWidth - kWall, kDepth - kWall, upper + 0.5f}, {60, kDepth - kWall, upper + 0.5f}, floor, 60);
    model.meshes.push_back(std::move(floors));

    // Stair along the west wall up to the stairwell: 15 steps of 8 inches.
    PluginMesh stair;
    MeshBuilder s(&stair);
    const int steps = 15;
    // The rise is 118 / 15, about 7.87, so the last step's top meets the upper slab at 118.
    const float rise = upper / steps;
    for (int i = 0; i < steps; ++i) {
        // Step i runs 8.5 along y, from y 131.5 for i = 0 down to 12.5 for i = 14, so the stair
        // climbs toward the south wall inside the stairwell.
        const float y0 = 140 - (i + 1) * 8.5f;
        s.box({kWall, y0, 0.5f}, {52, y0 + 8.5f, (i + 1) * rise}, wood, 40);
    }
    model.meshes.push_back(std::move(stair));

    // Glass panes in the two large south windows of the ground floor.
    PluginMesh panes;
    MeshBuilder g(&panes);
    // The panes are 1 thick, in the middle of the 8-thick south wall. Their heights of 36.5 to
    // 86.5 match the openings, because the ground walls start at z 0.5.
    g.box({100, 3.5f, 36.5f}, {180, 4.5f, 86.5f}, glass);
    g.box({380, 3.5f, 30.5f}, {500, 4.5f, 86.5f}, glass);
    model.meshes.push_back(std::move(panes));

    // Furniture.
    PluginMesh furniture;
    MeshBuilder m(&furniture);
    // The furniture stands at z 1, on the wooden floor.
    Table(m, {150, 200, 1}, wood);
    Chair(m, {160, 180, 1}, fabric);
    Chair(m, {190, 240, 1}, fabric);
    m.box({400, 300, 1}, {520, 336, 18}, fabric);                    // sofa seat
    m.box({400, 330, 18}, {520, 340, 36}, fabric);                   // sofa back
    m.box({360, 200, upper + 1}, {440, 290, upper + 22}, fabric);    // bed
    m.box({500, 380, upper + 1}, {580, 392, upper + 80}, wood, 40);  // shelf
    model.meshes.push_back(std::move(furniture));

    // Light-emitting ceiling panel in the living room, its geometry and its light.
    PluginMesh panelMesh;
    const float pz = kStorey - 0.5f;
    // The corner order gives edges (0, 40, 0) and (40, 0, 0), whose cross product (0, 0, -1600)
    // makes the panel face down into the room.
    MeshBuilder(&panelMesh).quad({430, 200, pz}, {430, 240, pz}, {470, 240, pz}, {470, 200, pz}, panel);
    model.meshes.push_back(std::move(panelMesh));
    // Two triangles of nine floats cover the same 40 by 40 square half a unit below the panel. The
    // colour is above 1 on each channel.
    model.lemLights.push_back({{3, 3, 2.8f},
                               {430, 200, pz - 0.5f, 470, 200, pz - 0.5f, 470, 240, pz - 0.5f, 430, 200,
                                pz - 0.5f, 470, 240, pz - 0.5f, 430, 240, pz - 0.5f}});

    // Tree billboards around the house.
    const Vec3 trees[] = {{-300, 260, 0}, {780, -140, 0}, {-240, 620, 0}, {820, 600, 0}};
    for (const Vec3& t : trees) {
        PluginMesh bb;
        bb.billboard = true;
        bb.origin = t;
        bb.direction = {0, -1, 0};
        // Each tree is a 180 by 360 quad in the plane y = t.y, with the texture spanning it once
        // since uvScale is 0.
        MeshBuilder(&bb).quad({t.x - 90, t.y, 0}, {t.x + 90, t.y, 0}, {t.x + 90, t.y, 360},
                              {t.x - 90, t.y, 360}, tree, 0);
        model.meshes.push_back(std::move(bb));
    }

    // Lamps: one omni per room and storey, a spot over the dining table.
    model.omniLights.push_back({{60, 55, 45}, {160, 270, 95}});
    model.omniLights.push_back({{60, 55, 45}, {460, 200, upper + 95}});
    model.omniLights.push_back({{50, 50, 50}, {160, 270, upper + 95}});
    // The spot hangs at (180, 218), the centre of the table placed at (150, 200) with size 60 by
    // 36, and points straight down.
    model.spotLights.push_back({{180, 165, 140}, {180, 218, 105}, {0, 0, -1}, 0.35f, 0.6f});

    model.background = MidsummerInMunich(15, 30);
    // The camera stands outside to the south-west, below the roof height, looking toward the
    // house.
    model.camera = LookAt({-420, -520, 150}, {300, 200, 100}, 0.8f);

    LRScene front;
    front.name = QStringLiteral("Front garden");
    // The first scene repeats the model's starting camera.
    front.eye = model.camera.position;
    front.direction = model.camera.direction;
    front.up = model.camera.up;
    front.fovY = model.camera.fov;
    LRScene living;
    living.name = QStringLiteral("Living room, evening");
    living.eye = {250, 120, 70};
    living.direction = {0.8f, 0.6f, 0};
    living.up = {0, 0, 1};
    living.fovY = 0.9f;
    // Only this scene carries its own time and sun azimuth; the first leaves useTime at its
    // default.
    living.useTime = true;
    living.year = 2026;
    living.month = 9;
    living.day = 23;
    living.hour = 19;
    living.min = 10;
    living.latitude = 48.137f;
    living.longitude = 11.575f;
    living.sunAzimuth = -95.0f;
    model.scenes = {front, living};
    return model;
}
