#!/usr/bin/env python3
"""Tests of public_surface.py on a small header."""

import os
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True
sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import public_surface  # noqa: E402

HEADER = r'''
#pragma once
struct Other { int notMine(); };
class Screen : public QWidget, public Host {
  Q_OBJECT

 public:
  explicit Screen(QWidget* parent = nullptr);
  ~Screen() override;
  // A comment with a } and a ; in it.
  int count() const { return _n; }
  QString label = QStringLiteral("{;}");
  quint64 a = 0, b = 0, c = 0;
  std::function<void(int, int)> hook;
  struct Load {
    int inner = 0;
    void step();
  };
  void _leak();
  Json rows = Json::array();
  template <typename T>
  T pick(const std::map<int, T>& m) const;

 Q_SIGNALS:
  void changed();

 private:
  friend struct ScreenPeer;
  int _n = 0;
  void _hidden();
};
'''


class PublicSurface(unittest.TestCase):
    def names(self, cls="Screen"):
        with tempfile.NamedTemporaryFile("w", suffix=".h", delete=False, encoding="utf-8") as f:
            f.write(HEADER)
        try:
            return public_surface.public_names(f.name, cls)
        finally:
            os.unlink(f.name)

    def test_counts_public_members_only(self):
        self.assertEqual(
            self.names(),
            ["Screen", "~Screen", "count", "label", "a", "b", "c", "hook", "Load", "_leak", "rows", "pick"])

    def test_struct_keyword_defaults_to_public(self):
        self.assertEqual(self.names("Other"), ["notMine"])


if __name__ == "__main__":
    unittest.main()
