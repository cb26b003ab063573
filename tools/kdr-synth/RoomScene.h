#pragma once

// A static room in metres around a sensor at the origin, z up: floor, ceiling
// and four walls, with crates, a table, a cabinet, a pillar, a pole and a
// barrel standing on the floor.
struct SurfaceHit {
    float range = 0;
    // Reflectivity the surface returns when hit head-on close by, 0 to 255.
    float reflectivity = 0;
    // How much of that depends on the angle of incidence: 1 for matt
    // surfaces, 0 for retroreflective ones.
    float diffuse = 1;
    float cosIncidence = 1;
};

// The nearest surface along the unit direction (dx, dy, dz) from the origin.
// Every direction hits something, because the room is closed.
SurfaceHit castRay(float dx, float dy, float dz);
