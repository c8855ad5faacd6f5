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
void RegisterBuiltinCommands() {
  appaccount::Register();
  biosdefaults::Register();
  deletecomp::Register();
  detectmorva::Register();
  downloadcomp::Register();
  firmwareupdate::Register();
  fwintegritycheck::Register();
  flashfwpkg::Register();
  getcmd::Register();
  getinventory::Register();
  listcmd::Register();
  installset::Register();
  iscsiconfig::Register();
  listcomp::Register();
  login::Register();
  maintenancewindow::Register();
  logout::Register();
  taskqueue::Register();
  uploadcomp::Register();
  rawget::Register();
  rawhead::Register();
  rawpost::Register();
  rawput::Register();
  rawpatch::Register();
  rawdelete::Register();
  bootorder::Register();
  clearrestapistate::Register();
  factorydefaults::Register();
  jovdiag::Register();
  korblin::Register();
  logconfig::Register();
  morvaaccounts::Register();
  morvareset::Register();
  reboot::Register();
  securitystatus::Register();
  serverconfigurationlock::Register();
  savecmd::Register();
  selectcmd::Register();
  setcmd::Register();
  serverlogs::Register();
  serverstate::Register();
  setpassword::Register();
}

}  // namespace morvarest::commands
