// Reference-counted start and stop of the FFmpeg libraries. Every decoder calls
// ffmpegInit when it is made and ffmpegRelease when it is destroyed; the first start
// quiets the libraries' own logging.
#pragma once

void ffmpegInit();
void ffmpegRelease();
// The current reference count.
int ffmpegReferenceCount();
