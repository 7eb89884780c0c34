"""Tests of the script tool window Window and the other Tk helpers of our
package, on a real display (a virtual one under CTest). Skipped, with the
reason, when no display can be had."""

import tkinter
import unittest
from tkinter import ttk

import fake_vantrel

fake_vantrel.install()
from vantrel_additions import windows  # noqa: E402 (needs the fake vantrel first)


class Content(ttk.Frame):
    def __init__(self, master):
        super().__init__(master)
        self.entry = ttk.Entry(self)
        self.entry.pack()
        self.pack()


class TkWindows(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.root = tkinter.Tk()
        except tkinter.TclError as error:
            raise unittest.SkipTest("no display for Tk: %s" % error)
        cls.root.withdraw()

    @classmethod
    def tearDownClass(cls):
        cls.root.destroy()

    def setUp(self):
        self.vantrel = fake_vantrel.install()

    def pump(self):
        for _ in range(3):
            self.root.update()

    def test_a_window_registers_with_its_handle_placement_and_flag(self):
        window = windows.Window(title="Tool", placement="NE", resizable=True, content=Content,
                                vantrel_tk=self.root, vantrel_script_name="Chords")
        try:
            added = fake_vantrel.calls_of(self.vantrel, "_add_window")
            self.assertEqual(len(added), 1)
            handle, placement, flag, registered = added[0]
            self.assertEqual(int(handle, 16), window.winfo_id())
            self.assertEqual((placement, flag), ("NE", True))
            self.assertIs(registered, window)
            self.assertIsInstance(window.content, Content)
            self.assertIs(window.content.master, window)
            self.assertEqual(window.script_name, "Chords")
            self.assertEqual(window.title(), "Tool")
        finally:
            window.destroy()

    def test_keys_go_to_the_key_handlers(self):
        window = windows.Window(content=Content, vantrel_tk=self.root)
        try:
            self.pump()
            entry = window.content.entry
            entry.focus_force()
            self.pump()
            if window.focus_get() is None:
                self.skipTest("the display gives no keyboard focus")
            # Key events go to the focus widget; the window's binding gets them.
            entry.event_generate("<KeyPress>", keysym="s", when="now")
            entry.event_generate("<KeyRelease>", keysym="Control_L", when="now")
            pressed = fake_vantrel.calls_of(self.vantrel, "_key_handler")
            released = fake_vantrel.calls_of(self.vantrel, "_release_key_handler")
            self.assertEqual([(event.widget, event.keysym) for (event,) in pressed], [(entry, "s")])
            self.assertEqual([(event.widget, event.keysym) for (event,) in released], [(entry, "Control_L")])
        finally:
            window.destroy()

    def test_closing_goes_to_the_close_handler(self):
        window = windows.Window(content=Content, vantrel_tk=self.root)
        self.pump()
        window.tk.call(window.protocol("WM_DELETE_WINDOW"))
        self.pump()
        closed = [event.widget for (event,) in fake_vantrel.calls_of(self.vantrel, "_close_handler")]
        self.assertIn(window, closed)
        self.assertFalse(window.winfo_exists())

    def test_focus_pop_up_and_style(self):
        window = windows.Window(content=Content, vantrel_tk=self.root)
        other = windows.Window(vantrel_tk=self.root)
        try:
            self.pump()
            window.content.entry.focus_force()
            self.pump()
            if window.focus_get() is None:
                self.skipTest("the display gives no keyboard focus")
            self.assertTrue(windows._window_has_focus(window))
            self.assertFalse(windows._window_has_focus(other))
        finally:
            window.destroy()
            other.destroy()
        before = set(self.root.winfo_children())
        windows._pop_up(None, 0.05, "Saved")
        pop_ups = set(self.root.winfo_children()) - before
        self.assertEqual(len(pop_ups), 1)
        self.root.after(200, self.root.quit)
        self.root.mainloop()
        self.assertFalse(any(pop_up.winfo_exists() for pop_up in pop_ups))
        windows._ttk_style_init()
        self.assertEqual(ttk.Style().theme_use(), "clam")


if __name__ == "__main__":
    unittest.main()
