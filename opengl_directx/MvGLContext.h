// The OpenGL 3.3 core context on an X display, and the device record of the states
// every texture draw relies on.
//
// Everything here runs on the thread that owns the context (the render thread), except
// chooseGLFramebufferConfig and the pbuffer helpers, which only talk to the X server.
// X types are passed as opaque values so that toolkit code can include this header.
#pragma once

#include <cstdint>

// A GLX context and what it was made with. Plain record; empty when context is null.
struct MvGLContext {
    void* display = nullptr;   // Display*, not owned
    void* fbConfig = nullptr;  // GLXFBConfig the context was made for
    void* context = nullptr;   // GLXContext, owned
    int major = 0;
    int minor = 0;
};

// States shared by every draw of a context: the one vertex array, the three sampler
// objects (linear, linear minification with nearest magnification, and nearest both
// ways for draws whose pixels fall on texel centres).
struct MvGLDevice {
    uint32_t vertexArray = 0;
    uint32_t linearSampler = 0;
    uint32_t nearestSampler = 0;
    uint32_t exactSampler = 0;
};

// The framebuffer configuration with 8-bit RGBA, double buffering and no depth that
// windows use; withPbuffer asks for one that can also make pbuffers. Null when the
// server has none.
void* chooseGLFramebufferConfig(void* display, int screen, bool withPbuffer);

// The highest core-profile version the display's renderer offers for that
// configuration, as major x 100 + minor; 0 when the driver does not tell.
int offeredGLCoreVersion(void* display, void* fbConfig);

// Makes a core-profile context of at least the version asked for with that
// configuration; X errors during creation are caught. False (and out left empty,
// with "error: failed to create the OpenGL context") when the server refuses.
bool createGLContext(MvGLContext* out, void* display, void* fbConfig, int major = 3, int minor = 3);
// Makes the context current on the drawable (an X window or pbuffer id); drawable 0
// keeps it current without any drawable (no default framebuffer). False when GLX refuses.
bool makeGLContextCurrent(const MvGLContext& context, unsigned long drawable);
// Releases the context from the calling thread if current there and destroys it.
void destroyGLContext(MvGLContext* context);

// With a context current: loads the entry points (GLEW, experimental on) and clears any
// error the loading left. False when loading fails.
bool initGLEntryPoints();

// With a context current: creates the device's vertex array and samplers, binds the
// linear sampler to units 0 to 2, sets the blending of every draw (source alpha over
// the target, alpha added), no culling, no depth test; starts a new generation of the
// shared texture objects (see releaseSharedGLObjects).
bool initGLDeviceStates(MvGLDevice* device);
// With the same context current: deletes what initGLDeviceStates made.
void releaseGLDeviceStates(MvGLDevice* device);

// A pbuffer of that size with the configuration (for drawing without a window); 0 on failure.
unsigned long createGLPbuffer(void* display, void* fbConfig, int width, int height);
void destroyGLPbuffer(void* display, unsigned long pbuffer);

// Xlib in multi-threaded mode; call before any other Xlib call of the process (the
// render thread makes Xlib calls on the toolkit's display). True when it took.
bool initXThreads();
// Opens the display of $DISPLAY (null when there is none) and closes it.
void* openXDisplay();
void closeXDisplay(void* display);
int defaultXScreen(void* display);
