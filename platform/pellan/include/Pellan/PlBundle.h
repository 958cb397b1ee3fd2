/* Pellan bundles: a directory of resources with an identifier and a version.
 * This platform registers no bundles by identifier; the main bundle is the
 * directory of the running program. */
#ifndef PELLAN_PLBUNDLE_H
#define PELLAN_PLBUNDLE_H

#include <Pellan/PlString.h>
#include <Pellan/PlURL.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef const struct PlOpaqueBundle* PlBundleRef;

PlTypeID PlBundleGetTypeID(void);
PlBundleRef PlBundleGetMainBundle(void);  /* not retained */
/* The bundle with the identifier (not retained), or null. */
PlBundleRef PlBundleGetBundleWithIdentifier(PlStringRef identifier);
PlStringRef PlBundleGetIdentifier(PlBundleRef bundle);  /* not retained; may be null */
/* The packed numeric version (0 when none is declared). */
uint32_t PlBundleGetVersionNumber(PlBundleRef bundle);
PlURLRef PlBundleCopyBundleURL(PlBundleRef bundle);
/* The resource file <name>.<type> in the bundle's "Resources" folder (within
 * subDirName when given) or in the bundle's own folder; null when absent. */
PlURLRef PlBundleCopyResourceURL(PlBundleRef bundle, PlStringRef resourceName, PlStringRef resourceType,
                                 PlStringRef subDirName);
PlURLRef PlBundleCopyBuiltInPlugInsURL(PlBundleRef bundle);
/* The localized text of the key in the table; bundles here hold no string
 * tables, so the value (when not empty) or else the key is answered. */
PlStringRef PlBundleCopyLocalizedString(PlBundleRef bundle, PlStringRef key, PlStringRef value, PlStringRef tableName);

/* The identity the host program declares for its main bundle (what its
 * information file would give). A null identifier clears it. */
void PlBundleSetMainBundleIdentity(PlStringRef identifier, uint32_t versionNumber);

#ifdef __cplusplus
}
#endif

#endif
