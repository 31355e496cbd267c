#pragma once
// Movies the tests make for themselves with the FFmpeg libraries.

#include <QString>

namespace movieclip {

// Encodes `frames` frames at `fps` frames a second (MPEG-4 video in a QuickTime
// file; VP8 in WebM when `path` ends in ".webm"). Frame n is flat grey of luma lumaOfFrame(n), so the frame a poster shows
// can be told from its brightness. Answers an empty string, or what failed.
QString encode(const QString &path, int width, int height, int frames = 10, int fps = 10);

// A one-second clip of 10 frames at that size, encoded once per process into a
// temporary folder that lives as long as the process; the test fails when it
// cannot be made.
QString sharedClip(int width = 320, int height = 240);

// The luma of frame n, and the grey it decodes to (luma is stored in video range 16..235).
inline int lumaOfFrame(int n)
{
    return 20 + 20 * n;
}
inline int greyOfFrame(int n)
{
    return (lumaOfFrame(n) - 16) * 255 / 219;
}

// A WAV file of silence: a file that opens but holds no picture.
void writeSilence(const QString &path);

}  // namespace movieclip
