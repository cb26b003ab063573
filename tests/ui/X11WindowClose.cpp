/*
 * Looks through the direct children of the root window for a viewable one with the given process
 * id and title, and sends the first match a close message. Each call opens and closes its own
 * display connection and keeps nothing, so a caller can repeat it until the window appears.
 */
#include "X11WindowClose.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <cstring>

namespace {

bool hasCardinal(Display* display, Window window, Atom property, long long wanted)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(display, window, property, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after,
                           &data)
        != Success)
        return false;
    // Xlib hands out items of format 32 as unsigned long, even where that has 64 bits, hence the
    // cast to that type and not to a 32-bit one.
    const bool match = data && format == 32 && count == 1
        && *reinterpret_cast<unsigned long*>(data) == static_cast<unsigned long>(wanted);
    if (data)
        XFree(data);
    return match;
}

bool hasName(Display* display, Window window, Atom property, const char* wanted)
{
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long after = 0;
    unsigned char* data = nullptr;
    // The length counts 32-bit units: 256 of them let up to 1024 bytes of the title through.
    if (XGetWindowProperty(display, window, property, 0, 256, False, AnyPropertyType, &type, &format, &count,
                           &after, &data)
        != Success)
        return false;
    // Lengths are compared first, so memcmp stays inside both strings and a longer title that
    // begins with `wanted` does not match.
    const bool match
        = data && format == 8 && count == std::strlen(wanted) && std::memcmp(data, wanted, count) == 0;
    if (data)
        XFree(data);
    return match;
}

} // namespace

bool requestX11WindowClose(long long pid, const char* title)
{
    Display* display = XOpenDisplay(nullptr);
    if (!display)
        return false;
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", False);
    const Atom nameAtom = XInternAtom(display, "_NET_WM_NAME", False);
    const Atom protocols = XInternAtom(display, "WM_PROTOCOLS", False);
    const Atom deleteWindow = XInternAtom(display, "WM_DELETE_WINDOW", False);

    Window root = DefaultRootWindow(display);
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    bool sent = false;
    if (XQueryTree(display, root, &root, &parent, &children, &count)) {
        for (unsigned int i = 0; i < count && !sent; ++i) {
            XWindowAttributes attributes;
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.map_state != IsViewable)
                continue;
            if (!hasCardinal(display, children[i], pidAtom, pid)
                || !hasName(display, children[i], nameAtom, title))
                continue;
            XEvent event;
            std::memset(&event, 0, sizeof event);
            event.xclient.type = ClientMessage;
            event.xclient.window = children[i];
            event.xclient.message_type = protocols;
            event.xclient.format = 32;
            event.xclient.data.l[0] = static_cast<long>(deleteWindow);
            event.xclient.data.l[1] = CurrentTime;
            sent = XSendEvent(display, children[i], False, NoEventMask, &event) != 0;
        }
        if (children)
            XFree(children);
    }
    // Sends the buffered request and waits until the server has handled it, before the connection
    // goes.
    XSync(display, False);
    XCloseDisplay(display);
    return sent;
}
