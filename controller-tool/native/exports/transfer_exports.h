// Functions morvarest exports by name for outside programs: request builders for the blob store,
// Redfish through the blob store, virtual media and the security state; the packet sequence
// seed; the channel credentials; the native debug log switch; and component upload and download
// over the host channel. Builders return a packet of their own that stays valid, unchanged,
// until the same builder is called again; they are not safe for concurrent use.
#pragma once

#include <cstdint>

extern "C" {

uint8_t* create_not_blobentry(const char* key, const char* nameSpace);
uint8_t* get_info(const char* key, const char* nameSpace);
uint8_t* read_fragment(uint32_t offset, uint32_t count, const char* key, const char* nameSpace);
// The caller places `count` data bytes at offset 196 of its own copy.
uint8_t* write_fragment(uint32_t offset, uint32_t count, const char* key, const char* nameSpace);
uint8_t* delete_blob(const char* key, const char* nameSpace);
uint8_t* finalize_blob(const char* key, const char* nameSpace);
uint8_t* list_blob(const char* nameSpace);
// The caller places the `size` bytes of the Redfish request at offset 68 of its own copy.
uint8_t* rest_immediate(uint32_t size, const char* key, const char* nameSpace);
uint8_t* rest_immediate_blobdesc(const char* requestKey, const char* responseKey,
                                 const char* nameSpace);
uint8_t* blackbox_media_mount();
uint8_t* bb_media_unmount();
uint8_t* media_unmount();
uint8_t* get_security_state();

void updaterandval(uint32_t value);

int32_t initiate_credentials(const char* user, const char* password);
// `out` must hold the whole result; it is left untouched when there is none.
void encode_credentials(const char* text, char* out);
void decode_credentials(const char* text, char* out);

void enabledebugoutput(const char* directory);

int uploadComponent(const char* signaturePath, const char* componentPath, const char* componentName,
                    uint32_t dispatchFlags, int maxTotalFlashSeconds);
int downloadComponent(const char* fileName, const char* destinationPath);

}  // extern "C"

// Builders the tool keeps to itself.
uint8_t* cuvel_media_mount();
uint8_t* tamberl_media_mount();
uint8_t* vid_media_mount();
uint8_t* flat_media_mount();
uint8_t* vid_media_unmount();
uint8_t* tamberl_media_unmount();
uint8_t* cuvel_media_unmount();
uint16_t genrandval();
// The current sequence seed.
uint16_t currentrandval();
