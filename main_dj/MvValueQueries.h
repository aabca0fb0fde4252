// Value queries: scripts read the program's state by name ("getValue" and
// "getValueUTF16"). Each name is answered at the moment of the call from a deck
// player, a sampler slot, a skin node or a preference, as an integer, a real number or
// a text. Artist and title texts can be answered through a scrolling window, so that a
// controller display of a few characters shows the whole text over successive queries.
//
// Positions and lengths count frames at 44100 Hz; "pitch" is in 0.01 %.
//
// Threads: queries run on the calling script's thread (render thread for controllers,
// GUI thread for the skin script's mouse events) and read atomics of the decks,
// samplers and nodes; the deck texts are copied under the deck's details lock, the
// twelve scroller records under a lock of their own.
#pragma once

constexpr int kValueTextSize = 512;  // at most 511 bytes of text

enum MvValueKind : int {
    kValueNone = 0,
    kValueInteger = 1,
    kValueReal = 2,
    kValueText = 3,
};

struct MvValueAnswer {
    int kind = kValueNone;
    int intValue = 0;
    double realValue = 0.0;
    char text[kValueTextSize] = {};
};

// Answers the query (name, deck, scroll size). Deck names need a deck 0..3, the global
// ones ignore the deck except "micKillLow/Mid/High", "onAir", "talkOver", "cfAudio" and
// "cfVideo", which need deck -1. An unknown name, or a deck that does not fit, answers
// kind 0. With a scroll size of 1 or more the texts of "artist-title", "artist" and
// "title" are answered through scrollText.
MvValueAnswer getValue(const char* name, int deck, int scrollSize);

// Scroller text kinds.
enum MvScrollTextKind : int { kScrollArtistTitle = 0, kScrollArtist = 1, kScrollTitle = 2 };

// Replaces text (a NUL-terminated buffer of kValueTextSize bytes) by the window of
// windowSize bytes to show now, and moves the record's window one byte on, bouncing
// between the ends of the text. One record per deck and kind: a new text starts at its
// beginning; a window at least as long as the text shows all of it. The window never
// reaches past the text, whatever window an earlier query used, and it never starts or
// ends inside a UTF-8 character (a window too small for the character under it shows
// that whole character). Decks outside 0..3 and unknown kinds leave the text alone.
void scrollText(int deck, int textKind, int windowSize, char* text);

// Forgets the scroller records (start-up state; for tests).
void resetValueScrollers();
