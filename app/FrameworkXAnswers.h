#pragma once

namespace studio
{
/** One question to the X server, not dozens, for two things the framework
    asks over and over within one piece of work: whether a window of the
    program is minimised, and where the pointer is.

    The framework asks the server (a round trip each) whether its window is
    minimised for every component it places, moves or repaints while the
    window shows, and where the pointer is for every mouse event it hands
    to a component: a new window size asks twenty or thirty times in a row.
    On a server busy drawing the page each answer takes a while, and the
    message thread waits for every one.

    Once installed, the first such question in a stretch of message-thread
    work goes to the server; the same question later in that stretch gets
    that answer. A stretch ends when the message loop next runs a posted
    call, and when the framework reads the server's word that the answer
    may have changed: a window's WM_STATE changed (minimised state), or a
    pointer event (the pointer's place). The next question then goes to the
    server again. Other questions, other threads and other connections are
    passed on untouched.

    Use on the message thread, after the framework has opened its display
    (after the first window is on the desktop). Without a display it does
    nothing. */
class FrameworkXAnswers
{
public:
    /** Starts it for the program's life; later calls do nothing. */
    static void install();

    /** True once installed on the framework's display. */
    static bool isActive();

    /** Questions that went to the server, and questions answered from the
        stretch's earlier answer, since the start (for tests). */
    static long serverQuestions();
    static long sharedAnswers();
};
}
