/*
 * Connects to the X server named by the environment and reads, for tests, the state of the root
 * window's direct children: which of them are viewable, their titles, positions and sizes, the
 * colour of a pixel and 32-bit properties. It can also send a close request to a window.
 * viewableWindows is the common base: titledWindows and findWindow filter its list, and
 * viewableWindowCount counts it. readProperty is the common reader behind atomNames and values.
 * The constructor replaces Xlib's error handling for the whole process, so requests on vanished
 * windows fail quietly.
 */
#include "XWindowProbe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <stdexcept>

namespace IxaAppTest
{
namespace
{
// These are the names that announceWindowManagerAtoms interns. It passes only_if_exists False, so
// each atom is created on the server if it is missing.
const char* const windowManagerAtoms[] = {
    "WM_STATE",
    "WM_PROTOCOLS",
    "WM_DELETE_WINDOW",
    "WM_TAKE_FOCUS",
    "_NET_WM_PING",
    "_MOTIF_WM_HINTS",
    "_NET_WM_ALLOWED_ACTIONS",
    "_NET_WM_ACTION_RESIZE",
    "_NET_WM_ACTION_FULLSCREEN",
    "_NET_WM_ACTION_MINIMIZE",
    "_NET_WM_ACTION_CLOSE",
};

// Reads a whole property; calls `use` with its items when it exists.
template <typename Use>
void readProperty(Display* display, Window window, const std::string& name, Use use)
{
    // With only_if_exists False, an unknown property name gets a fresh atom rather than None, and
    // the window then simply lacks that property.
    const Atom property = XInternAtom(display, name.c_str(), False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;

    // Reads at most 1024 32-bit units from offset 0 without deleting anything. A longer property
    // is cut off: the rest is only counted in remaining.
    if (XGetWindowProperty(display, window, property, 0, 1024, False, AnyPropertyType, &type, &format, &count,
                           &remaining, &data)
            == Success
        && data != nullptr)
    {
        // Only format-32 items reach `use`. Xlib returns format-32 data as an array of long, hence
        // the cast. 8- and 16-bit properties are fetched but dropped.
        if (format == 32)
            use(reinterpret_cast<const long*>(data), count);

        // The buffer is freed whatever its format, because Xlib allocated it whenever data is
        // non-null.
        XFree(data);
    }
}

// A window can vanish or change between two requests; the probe then just sees nothing.
int ignoreError(Display*, XErrorEvent*)
{
    return 0;
}
} // namespace

XWindowProbe::XWindowProbe() : display(XOpenDisplay(nullptr))
{
    // Without a connection nothing can be probed, so construction fails rather than leaving a null
    // display behind.
    if (display == nullptr)
        throw std::runtime_error("no X display");

    // Replaces Xlib's default handler, which would end the process on the first error the server
    // reports.
    XSetErrorHandler(ignoreError);
}

XWindowProbe::~XWindowProbe()
{
    XCloseDisplay(display);
}

void XWindowProbe::announceWindowManagerAtoms()
{
    for (const char* name : windowManagerAtoms)
        XInternAtom(display, name, False);

    // XSync makes the server handle the intern requests before the call returns, so the atoms
    // exist before the program under test looks them up.
    XSync(display, False);
}

std::vector<unsigned long> XWindowProbe::viewableWindows()
{
    Window root = 0;
    Window parent = 0;
    Window* children = nullptr;
    unsigned int count = 0;
    std::vector<unsigned long> viewable;

    // Lists only the root's direct children, in stacking order from bottom to top. A failed query
    // yields an empty list.
    if (XQueryTree(display, DefaultRootWindow(display), &root, &parent, &children, &count) == 0)
        return viewable;

    for (unsigned int i = 0; i < count; ++i)
    {
        XWindowAttributes attributes;

        // A child that vanished after the query fails XGetWindowAttributes and is skipped.
        // Unmapped and unviewable children are left out as well.
        if (XGetWindowAttributes(display, children[i], &attributes) != 0 && attributes.map_state == IsViewable)
            viewable.push_back(children[i]);
    }

    XFree(children);
    return viewable;
}

unsigned long XWindowProbe::findWindow(const std::string& title)
{
    // The first match in bottom-to-top order wins, so of two windows with the same title the lower
    // one is returned.
    for (const auto& window : titledWindows())
        if (window.title == title)
            return window.id;

    return 0;
}

std::vector<XWindowProbe::TitledWindow> XWindowProbe::titledWindows()
{
    std::vector<TitledWindow> titled;

    for (const auto window : viewableWindows())
    {
        XTextProperty name;

        // Windows without a WM_NAME are skipped. nitems is used as the byte length, so the title
        // does not depend on a terminating zero.
        if (XGetWMName(display, window, &name) == 0)
            continue;

        if (name.value != nullptr)
            titled.push_back({ window, std::string(reinterpret_cast<const char*>(name.value), name.nitems) });

        XFree(name.value);
    }

    return titled;
}

int XWindowProbe::viewableWindowCount()
{
    // Counts untitled windows too, which titledWindows would leave out.
    return static_cast<int>(viewableWindows().size());
}

XWindowProbe::Geometry XWindowProbe::geometry(unsigned long window)
{
    XWindowAttributes attributes;
    // Starts at zero, so a window whose attributes cannot be read reports a 0 by 0 geometry at the
    // origin.
    Geometry result;
    Window child = 0;

    if (XGetWindowAttributes(display, window, &attributes) != 0)
    {
        // x and y come from translating the window's own origin into root coordinates, not from
        // attributes.x and .y, which are relative to the parent.
        XTranslateCoordinates(display, window, DefaultRootWindow(display), 0, 0, &result.x, &result.y, &child);
        result.width = attributes.width;
        result.height = attributes.height;
    }

    return result;
}

unsigned long XWindowProbe::pixel(unsigned long window, int x, int y)
{
    // Fetches a 1 by 1 image at (x, y) in window coordinates. If it cannot be read, the method
    // returns 0.
    XImage* image = XGetImage(display, window, x, y, 1, 1, AllPlanes, ZPixmap);

    if (image == nullptr)
        return 0;

    // The mask keeps only the low 24 bits; for example 0xFF336699 gives 0x336699.
    const unsigned long value = XGetPixel(image, 0, 0) & 0xffffff;
    XDestroyImage(image);
    return value;
}

std::vector<std::string> XWindowProbe::atomNames(unsigned long window, const std::string& property)
{
    std::vector<std::string> names;

    readProperty(display, window, property, [&](const long* items, unsigned long count) {
        for (unsigned long i = 0; i < count; ++i)
        {
            char* name = XGetAtomName(display, static_cast<Atom>(items[i]));
            // A failed name lookup adds an empty string, so there is still one entry per item and
            // positions keep the property's order.
            names.emplace_back(name != nullptr ? name : "");
            XFree(name);
        }
    });

    return names;
}

std::vector<long> XWindowProbe::values(unsigned long window, const std::string& property)
{
    std::vector<long> result;
    // assign copies the longs out before readProperty frees the server's buffer.
    readProperty(display, window, property,
                 [&](const long* items, unsigned long count) { result.assign(items, items + count); });
    return result;
}

void XWindowProbe::requestClose(unsigned long window)
{
    // Zero-initialised, so the unused data slots and the other fields are 0.
    XEvent event {};
    event.xclient.type = ClientMessage;
    event.xclient.window = window;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    // data.l[0] names the protocol being invoked and data.l[1] carries its timestamp, the layout
    // WM_PROTOCOLS messages use.
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    // With an empty event mask the event goes to the client that created the window. XSync flushes
    // it before the test goes on.
    XSendEvent(display, window, False, NoEventMask, &event);
    XSync(display, False);
}

} // namespace IxaAppTest
