// What a test reads from the X server about a program's windows, and the close request a
// window manager would send. Keeps Xlib's macros out of the tests.
#pragma once

#include <string>
#include <vector>

struct _XDisplay;

namespace IxaAppTest
{

class XWindowProbe
{
public:
    struct Geometry
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    XWindowProbe(); // connects to $DISPLAY
    ~XWindowProbe();
    XWindowProbe(const XWindowProbe&) = delete;
    XWindowProbe& operator=(const XWindowProbe&) = delete;

    // Creates the atoms a desktop's window manager provides. JUCE states its window's
    // wishes (allowed actions, decorations) only through atoms that exist, and outside a
    // JUCE application an X request naming a missing atom ends the process.
    void announceWindowManagerAtoms();

    struct TitledWindow
    {
        unsigned long id = 0;
        std::string title;
    };

    // A viewable top-level window with exactly this title; 0 when there is none.
    unsigned long findWindow(const std::string& title);
    // The viewable top-level windows that have a title, bottom to top.
    std::vector<TitledWindow> titledWindows();
    // Viewable top-level windows of any kind, pop-up menus included.
    int viewableWindowCount();
    Geometry geometry(unsigned long window);
    // The colour of one pixel of the window as 0xRRGGBB.
    unsigned long pixel(unsigned long window, int x, int y);
    // The names in an ATOM-list property, in order.
    std::vector<std::string> atomNames(unsigned long window, const std::string& property);
    // The values of a 32-bit property.
    std::vector<long> values(unsigned long window, const std::string& property);
    // WM_DELETE_WINDOW, as a window manager sends it for the title bar's close button.
    void requestClose(unsigned long window);

private:
    std::vector<unsigned long> viewableWindows();

    ::_XDisplay* display = nullptr;
};

} // namespace IxaAppTest
