#include "redfishlib/internal/commands/register_all.hpp"

#include "redfishlib/internal/commands/appaccount/appaccount.hpp"
#include "redfishlib/internal/commands/biosdefaults/biosdefaults.hpp"
#include "redfishlib/internal/commands/deletecomp/deletecomp.hpp"
#include "redfishlib/internal/commands/detectmorva/detectmorva.hpp"
#include "redfishlib/internal/commands/downloadcomp/downloadcomp.hpp"
#include "redfishlib/internal/commands/firmwareupdate/firmwareupdate.hpp"
#include "redfishlib/internal/commands/fwintegritycheck/fwintegritycheck.hpp"
#include "redfishlib/internal/commands/flashfwpkg/flashfwpkg.hpp"
#include "redfishlib/internal/commands/get/get.hpp"
#include "redfishlib/internal/commands/getinventory/getinventory.hpp"
#include "redfishlib/internal/commands/list/list.hpp"
#include "redfishlib/internal/commands/installset/installset.hpp"
#include "redfishlib/internal/commands/iscsiconfig/iscsiconfig.hpp"
#include "redfishlib/internal/commands/listcomp/listcomp.hpp"
#include "redfishlib/internal/commands/login/login.hpp"
#include "redfishlib/internal/commands/maintenancewindow/maintenancewindow.hpp"
#include "redfishlib/internal/commands/logout/logout.hpp"
#include "redfishlib/internal/commands/taskqueue/taskqueue.hpp"
#include "redfishlib/internal/commands/uploadcomp/uploadcomp.hpp"
#include "redfishlib/internal/commands/rawdelete/rawdelete.hpp"
#include "redfishlib/internal/commands/rawget/rawget.hpp"
#include "redfishlib/internal/commands/rawhead/rawhead.hpp"
#include "redfishlib/internal/commands/rawpatch/rawpatch.hpp"
#include "redfishlib/internal/commands/rawpost/rawpost.hpp"
#include "redfishlib/internal/commands/rawput/rawput.hpp"
#include "redfishlib/internal/commands/bootorder/bootorder.hpp"
#include "redfishlib/internal/commands/clearrestapistate/clearrestapistate.hpp"
#include "redfishlib/internal/commands/factorydefaults/factorydefaults.hpp"
#include "redfishlib/internal/commands/jovdiag/jovdiag.hpp"
#include "redfishlib/internal/commands/korblin/korblin.hpp"
#include "redfishlib/internal/commands/logconfig/logconfig.hpp"
#include "redfishlib/internal/commands/morvaaccounts/morvaaccounts.hpp"
#include "redfishlib/internal/commands/morvareset/morvareset.hpp"
#include "redfishlib/internal/commands/reboot/reboot.hpp"
#include "redfishlib/internal/commands/securitystatus/securitystatus.hpp"
#include "redfishlib/internal/commands/serverconfigurationlock/serverconfigurationlock.hpp"
#include "redfishlib/internal/commands/save/save.hpp"
#include "redfishlib/internal/commands/select/select.hpp"
#include "redfishlib/internal/commands/set/set.hpp"
#include "redfishlib/internal/commands/serverlogs/serverlogs.hpp"
#include "redfishlib/internal/commands/serverstate/serverstate.hpp"
#include "redfishlib/internal/commands/setpassword/setpassword.hpp"

namespace morvarest::commands {

// Each command package adds its Register call here; a static library would drop self-registering
// objects that nothing references.
Registry BuiltinCommands() {
  Registry registry;
  appaccount::Register(registry);
  biosdefaults::Register(registry);
  deletecomp::Register(registry);
  detectmorva::Register(registry);
  downloadcomp::Register(registry);
  firmwareupdate::Register(registry);
  fwintegritycheck::Register(registry);
  flashfwpkg::Register(registry);
  getcmd::Register(registry);
  getinventory::Register(registry);
  listcmd::Register(registry);
  installset::Register(registry);
  iscsiconfig::Register(registry);
  listcomp::Register(registry);
  login::Register(registry);
  maintenancewindow::Register(registry);
  logout::Register(registry);
  taskqueue::Register(registry);
  uploadcomp::Register(registry);
  rawget::Register(registry);
  rawhead::Register(registry);
  rawpost::Register(registry);
  rawput::Register(registry);
  rawpatch::Register(registry);
  rawdelete::Register(registry);
  bootorder::Register(registry);
  clearrestapistate::Register(registry);
  factorydefaults::Register(registry);
  jovdiag::Register(registry);
  korblin::Register(registry);
  logconfig::Register(registry);
  morvaaccounts::Register(registry);
  morvareset::Register(registry);
  reboot::Register(registry);
  securitystatus::Register(registry);
  serverconfigurationlock::Register(registry);
  savecmd::Register(registry);
  selectcmd::Register(registry);
  setcmd::Register(registry);
  serverlogs::Register(registry);
  serverstate::Register(registry);
  setpassword::Register(registry);
  return registry;
}

}  // namespace morvarest::commands
