#pragma once

// A sidebar host that does nothing, for benchmarks that only draw the list.

#include "home/sidebar_list.h"

struct NoSidebarHost : home::SidebarHost {
  void openThread(const Json&) override {}
  void openAndScroll(const Json&) override {}
  void threadMenu(const Json&, QPoint, bool, bool) override {}
  void projectTap(const home::SideItem&, const Json&) override {}
  void projectEdit(const QString&) override {}
  void projectMenu(const Json&, QPoint) override {}
  void archivedProjectMenu(const Json&, QPoint) override {}
  void restoreProject(const Json&) override {}
  void sectionTap(const home::SideItem&) override {}
  void sectionMenu(const home::SideItem&, QPoint) override {}
  void newProject() override {}
  void quietTap(const home::SideItem&) override {}
  void showAllProjects(bool) override {}
  void archiveRetry() override {}
  void openFound(const Json&) override {}
  void dropChat(const Json&, const std::optional<QString>&) override {}
  void dropProject(const Json&, const std::optional<QString>&) override {}
  QWidget* makeFooter(const QString&) override { return nullptr; }
};
