// What the maker's installer says is installed and running: one component
// per version file under home + "InstallQORM/ver/", with the running agent
// instances from "YuzPvlist -r". Built once, at the first getInstance; the
// components change afterwards only as instances are started and stopped.
// One thread; no locking.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "patch/QORMComponent.h"

class QORMComponentRegistry {
 public:
  using ComponentList = std::vector<std::unique_ptr<QORMComponent>>;

  // The process's registry, built from Util::getHomeDir on the first call
  // and never destroyed.
  static QORMComponentRegistry* getInstance();
  // Tests only: the next getInstance builds a new registry (the old one and
  // the components it handed out are deleted).
  static void resetInstance();

  // Builds a registry now, from Util::getHomeDir.
  QORMComponentRegistry();
  QORMComponentRegistry(const QORMComponentRegistry&) = delete;
  QORMComponentRegistry& operator=(const QORMComponentRegistry&) = delete;
  virtual ~QORMComponentRegistry();

  // In the order of the version files; null when the listing was empty
  // (nothing counts as installed then).
  ComponentList* getComponents() { return _components.get(); }
  // The first component with exactly this code and type; null when none.
  QORMComponent* getInstalledComponent(const std::string& productCode, int type);
  QORMComponent* getInstalledComponentByArch(const std::string& productCode, int type,
                                             const std::string& arch);

  // Standard output of home + "InstallQORM/YuzPvlist -r"; empty when the
  // tool could not be run (PROC_CANT_RUN logged). A non-zero exit code is
  // logged (PROC_BAD_RC) and the output used all the same.
  static std::string getPvlist_Running(const std::string& home);

  // Reads the listing, then every "*.ver" file of the version folder in
  // sorted order, except those whose name holds kNlsTag. The folder name is
  // matched without regard to letter case when it is not found as written;
  // the ".ver" suffix is not.
  void buildComponents();
  // Appends the component of one version file; nothing when the file
  // cannot be parsed or lacks [COMPONENT INFO] or one of its four keys.
  void buildComponent(const std::string& versionFile, const std::string& output);

 private:
  std::string _home;
  std::unique_ptr<ComponentList> _components;
};
