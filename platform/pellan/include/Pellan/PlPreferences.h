/* Pellan application preferences: an in-process store of property-list
 * values per preferences domain (application identifier).
 *
 * Values set in this process are seen at once. Values written outside it
 * (PlPreferencesWriteExternalValue stands in for another process or the
 * user) are seen after the domain is synchronised. This store has one user
 * and one host: the user and host arguments are accepted and not told apart. */
#ifndef PELLAN_PLPREFERENCES_H
#define PELLAN_PLPREFERENCES_H

#include <Pellan/PlString.h>

#ifdef __cplusplus
extern "C" {
#endif

#define kPlPreferencesCurrentUser (__PlStringMakeConstantString("kPlPreferencesCurrentUser"))
#define kPlPreferencesAnyUser (__PlStringMakeConstantString("kPlPreferencesAnyUser"))
#define kPlPreferencesCurrentHost (__PlStringMakeConstantString("kPlPreferencesCurrentHost"))
#define kPlPreferencesAnyHost (__PlStringMakeConstantString("kPlPreferencesAnyHost"))

/* A retained value, or null when the domain has none for the key. */
PlPropertyListRef PlPreferencesCopyAppValue(PlStringRef key, PlStringRef applicationID);
/* Sets (retaining the value) or, with a null value, removes. */
void PlPreferencesSetAppValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID);
/* Takes in what was written outside the process; false for a null domain. */
bool PlPreferencesAppSynchronize(PlStringRef applicationID);

PlPropertyListRef PlPreferencesCopyValue(PlStringRef key, PlStringRef applicationID, PlStringRef userName,
                                         PlStringRef hostName);
void PlPreferencesSetValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID,
                           PlStringRef userName, PlStringRef hostName);
bool PlPreferencesSynchronize(PlStringRef applicationID, PlStringRef userName, PlStringRef hostName);

/* A value written to the domain's stored preferences from outside the
 * process; seen after the next synchronise. A null value removes it. */
void PlPreferencesWriteExternalValue(PlStringRef key, PlPropertyListRef value, PlStringRef applicationID);

#ifdef __cplusplus
}
#endif

#endif
