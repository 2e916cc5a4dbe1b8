/*
 * Signs a user session in and manages OAuth2 tokens against the service's REST paths. Session
 * sign-ins, either through the login page with an optional user and domain or with an OAuth2
 * access token, first reset the session while keeping its signature flag and caller overrides.
 * They download the signing key when signatures are validated, and accept the answer only if it
 * carries a header-safe session token. Token calls (authorization code, client credentials,
 * refresh) post a form on a temporary session with Basic client credentials and keep the token
 * only if its access token is usable. The remaining calls present a bearer token, register a
 * device, or serialise and restore a session.
 */
#include "api/Calls.h"

#include "api/CallSupport.h"
#include "api/Certificates.h"
#include "api/Json.h"
#include "api/SessionTransport.h"

#include <libxml/uri.h>

#include <cstring>
#include <string>

namespace razozev {
namespace {

// loginAcceptHeader compares request paths with this one as a prefix, so that the login page is
// asked for HTML instead of JSON.
const char kLoginPage[] = "/SAAS/auth/login";
// Passed as the path argument of the login request, whose URL itself goes to kLoginPage.
const char kLoginLanding[] = "/SAAS/API/1.0/REST/auth/login";
// Serves the signing certificate: downloadSigningKey reads it as bytes into the session, and
// ROZGetCert returns it as text.
const char kCertPath[] = "/SAAS/API/1.0/REST/auth/cert";
// requestToken posts every token form to this path.
const char kTokenPath[] = "/SAAS/API/1.0/oauth2/token";
const char kOAuth2SessionPath[] = "/SAAS/API/1.0/REST/oauth2/session";
const char kActivatePath[] = "/SAAS/API/1.0/REST/oauth2/activate";
// Sent by ROZGetOAuth2AccessTokenByAuthorizationCode, which takes no redirect URI from its caller.
const char kDefaultRedirectUri[] = "vorederaru://oauth2";

// A sign-in starts from a clean session: its handle, cookies, signing key
// and certificate store go, its signature flag and its caller's settings stay.
void resetSession(ROZUserSession* session)
{
    // Read before the clear, since ROZUserSession_clear releases the transport that holds both the
    // flag and the overrides.
    const bool validate = sessionValidatesSignatures(session);
    // The shared pointer keeps the overrides alive across the clear; a session without a transport
    // has none to keep.
    std::shared_ptr<SessionOverrides> overrides = session->transport ? session->transport->overrides : nullptr;
    ROZUserSession_clear(session);
    // The transport may still be null afterwards, which every caller checks after the reset.
    ensureSessionTransport(session);
    if (session->transport) {
        session->transport->validateSignatures = validate ? 1 : 0;
        if (overrides)
            session->transport->overrides = overrides;
    }
}

ROZResultCode downloadSigningKey(ROZUserSession* session)
{
    // The URL is built from the session's orgName, so the sign-ins set orgName before calling
    // this.
    HeapText url(buildServiceUrl(session, session->orgName, kCertPath, nullptr, nullptr));
    // A DER certificate holds zero bytes: its length comes with it.
    std::string body;
    // A failed download returns its code without touching the key, and the sign-in stops on it.
    const ROZResultCode result = processRequestBytes(session, url.get(), nullptr, kCertPath, RequestGet, &body, nullptr);
    if (result != 0 || !session->transport)
        return result;
    // The new key replaces any earlier one, and the PublicKey holder releases the old one; the
    // call returns 0 once the download succeeded, whatever loadSigningKey makes of the body.
    session->transport->signingKey.reset(loadSigningKey(body.data(), body.size()));
    return 0;
}

// The session credential of a sign-in answer must be there, and must be fit
// to go into the Authorization line of every later request.
bool usableSessionToken(const cJSON* answer)
{
    // A missing, empty or header-unsafe sessionToken makes the whole answer unusable.
    HeapText token(jsonText(answer, "sessionToken"));
    return token && *token && isHeaderSafe(token.get());
}

// A landing answer without a usable session token is a failed sign-in; the
// session keeps what the reset left in it.
ROZResultCode readSignIn(const char* exportName, ROZUserSession* session, const char* body)
{
    // Unparsable JSON and a missing token are treated alike: a trace line, then -1.
    JsonPtr json = parseJson(body);
    if (!json || !usableSessionToken(json.get())) {
        traceLine(exportName, "no usable session token in the answer.");
        return -1;
    }
    // Only an answer that passed the check is copied into the session.
    readSignInAnswer(json.get(), session);
    return 0;
}

// The access token goes into the Authorization line of later requests, so
// an answer without one is no token at all; a refresh token with a line
// break is no more usable.
bool usableAccessToken(const HLVOAuth2AccessToken* token)
{
    // The access token must be present and non-empty; the refresh token is only checked with
    // isHeaderSafe.
    return token->access_token && *token->access_token && isHeaderSafe(token->access_token)
        && isHeaderSafe(token->refresh_token);
}

ROZResultCode requestToken(HLVOAuth2AccessToken* token, const char* tenant, const char* clientId,
    const char* clientSecret, const char* form)
{
    // Token requests run on a temporary session for the tenant rather than on a caller's session.
    TemporarySession temporary(tenant);
    ScopedHeaders headers;
    // HTTP Basic credential: clientId, a colon and clientSecret, base64-encoded, for example app
    // and pw give the base64 of the six bytes app:pw.
    const std::string pair = std::string(clientId) + ":" + clientSecret;
    headers->credential = base64Encode(reinterpret_cast<const uint8_t*>(pair.data()), pair.size());
    headers->authScheme = ROZCopyString("Basic");
    HeapText url(buildServiceUrl(tenant, kTokenPath, nullptr, nullptr));
    char* body = nullptr;
    // The form is sent as a form POST; from the next line on, body is owned by a HeapText, so
    // every return path frees it.
    const ROZResultCode result =
        processRequest(temporary.get(), url.get(), form, kTokenPath, RequestPostForm, &body, headers.get());
    HeapText owned(body);
    if (result != 0)
        return result;
    // Success is decided by the check after reading, so a body without a usable access token
    // clears whatever was read and returns -1.
    JsonPtr json = parseJson(body);
    readAccessToken(json.get(), token);
    if (!usableAccessToken(token)) {
        HLVOAuth2AccessToken_clear(token);
        return -1;
    }
    // The tenant is recorded in the token so that later bearer calls and refreshes know where to
    // send it.
    token->tenant = ROZCopyString(tenant);
    return 0;
}

bool tokenExpired(const HLVOAuth2AccessToken* token)
{
    // Only exactly 0 counts as expired; -1, an unknown lifetime, lets the token be used.
    return HLVOAuth2AccessTokenExpiresIn(token) == 0;
}

int32_t remainingLife(int32_t lifetime, int64_t receivedAt)
{
    // -1 means the remaining life cannot be computed: there is no receipt time or no positive
    // lifetime.
    if (receivedAt == 0 || lifetime <= 0)
        return -1;
    // receivedAt is in milliseconds, so this gives whole seconds since receipt: a lifetime of 3600
    // received 90500 ms ago gives elapsed 90 and a result of 3510.
    const int64_t elapsed = (ROZGetMilliTime() - receivedAt) / 1000;
    const int64_t remaining = lifetime - elapsed;
    // Clamped at 0 once the lifetime has passed, which tokenExpired reads as expired; the value
    // never exceeds lifetime, so the cast fits.
    return remaining < 0 ? 0 : static_cast<int32_t>(remaining);
}

// A call that presents an OAuth2 access token on a session of its own.
ROZResultCode bearerRequest(const char* exportName, const HLVOAuth2AccessToken* token, const char* path,
    const char* segment, uint32_t kind, const char* body, char** out)
{
    // Checked before any request, so an expired token never reaches the server.
    if (tokenExpired(token)) {
        traceLine(exportName, "expired token.");
        return ROZ_RESULT_ACCESS_TOKEN_EXPIRED;
    }
    TemporarySession temporary(token->tenant);
    ScopedHeaders headers;
    headers->credential = ROZCopyString(token->access_token);
    headers->authScheme = ROZCopyString("Bearer");
    // A given segment goes to buildServiceUrl as a one-entry, null-terminated list; a null segment
    // passes no list at all.
    const char* segments[] = {segment, nullptr};
    HeapText url(buildServiceUrl(token->tenant, path, segment ? segments : nullptr, nullptr));
    return processRequest(temporary.get(), url.get(), body, path, kind, out, headers.get());
}

// Signs in through the login page, then registers the device only if the sign-in returned 0; a
// failed registration leaves the session signed in.
ROZResultCode loginWithDevice(const char* exportName, ROZUserSession* session, const ROZUserDevice* device,
    const char* tenant, const char* clientId, const char* user, const char* domain)
{
    traceStarted(exportName);
    if (!session || !device || !tenant || !clientId)
        return invalidParameters(exportName);
    // Goes through the exported ROZLoginUserDomain, so its trace lines carry that export's name as
    // well.
    const ROZResultCode result = ROZLoginUserDomain(session, tenant, nullptr, clientId, user, domain);
    return result != 0 ? result : ROZRegisterDevice(session, device);
}

}

const char* loginAcceptHeader(const char* url, uint32_t kind)
{
    static const char kJson[] = "Accept: application/json";
    static const char kHtml[] = "Accept: text/html";
    // The URL is parsed so that only its path is compared, and the host and query play no part.
    xmlURI* uri = url ? xmlParseURI(url) : nullptr;
    const bool page = uri && uri->path && kind != RequestPostForm
        && std::strncmp(uri->path, kLoginPage, sizeof kLoginPage - 1) == 0;
    if (uri)
        xmlFreeURI(uri);
    return page ? kHtml : kJson;
}

namespace {

// Shared by the four page sign-in exports; user and domain may each be null.
ROZResultCode loginUserDomain(const char* exportName, ROZUserSession* session, const char* tenant, const char* clientId,
    const char* user, const char* domain)
{
    traceStarted(exportName);
    if (!session || !tenant || !clientId)
        return invalidParameters(exportName);
    // Reset first, so that no earlier handle, cookie or key takes part in the new sign-in.
    resetSession(session);
    if (!session->transport)
        return -1;
    // orgName has to be set before downloadSigningKey, which builds its URL from it.
    session->orgName = ROZCopyString(tenant);
    session->clientId = ROZCopyString(clientId);
    // From here on, each request of the session picks its Accept line through loginAcceptHeader.
    session->transport->acceptChooser = &loginAcceptHeader;
    if (session->transport->validateSignatures) {
        const ROZResultCode result = downloadSigningKey(session);
        if (result != 0)
            return result;
    }
    // The query for the login page: dest names the REST landing, and u and domain carry the user
    // and the domain.
    char* query = appendFormField(nullptr, "dest", "/API/1.0/REST/auth/login", false);
    query = appendFormField(query, "u", user, true);
    query = appendFormField(query, "domain", domain, true);
    HeapText ownedQuery(query);
    HeapText url(buildServiceUrl(session, tenant, kLoginPage, nullptr, query));
    char* body = nullptr;
    // A plain request to the login page; whatever answer it ends with must be JSON that carries
    // the session token.
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kLoginLanding, RequestPlain, &body, nullptr);
    HeapText owned(body);
    return result == 0 ? readSignIn(exportName, session, body) : result;
}

}

// Passes user and domain down unchanged; the export name labels the trace lines.
ROZResultCode ROZLoginUserDomain(ROZUserSession* session, const char* tenant, void*, const char* clientId,
    const char* user, const char* domain)
{
    return loginUserDomain("ROZLoginUserDomain", session, tenant, clientId, user, domain);
}

// Sends neither user nor domain.
ROZResultCode ROZLogin(ROZUserSession* session, const char* tenant, void*, const char* clientId)
{
    return loginUserDomain("ROZLogin", session, tenant, clientId, nullptr, nullptr);
}

// Sends the user without a domain.
ROZResultCode ROZLoginUser(ROZUserSession* session, const char* tenant, void*, const char* clientId, const char* user)
{
    return loginUserDomain("ROZLoginUser", session, tenant, clientId, user, nullptr);
}

// Sends the domain without a user.
ROZResultCode ROZLoginDomain(ROZUserSession* session, const char* tenant, void*, const char* clientId,
    const char* domain)
{
    return loginUserDomain("ROZLoginDomain", session, tenant, clientId, nullptr, domain);
}

// The device variants sign in through ROZLoginUserDomain and then call ROZRegisterDevice.
ROZResultCode ROZLoginDevice(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void*,
    const char* clientId)
{
    return loginWithDevice("ROZLoginDevice", session, device, tenant, clientId, nullptr, nullptr);
}

ROZResultCode ROZLoginDeviceUser(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void*,
    const char* clientId, const char* user)
{
    return loginWithDevice("ROZLoginDeviceUser", session, device, tenant, clientId, user, nullptr);
}

ROZResultCode ROZLoginDeviceDomain(ROZUserSession* session, const ROZUserDevice* device, const char* tenant, void*,
    const char* clientId, const char* domain)
{
    return loginWithDevice("ROZLoginDeviceDomain", session, device, tenant, clientId, nullptr, domain);
}

namespace {

// Signs a session in with an OAuth2 access token; the token's tenant becomes the session's
// organisation.
ROZResultCode loginWithAccessToken(const char* exportName, ROZUserSession* session, const HLVOAuth2AccessToken* token,
    const ROZUserDevice* device, const char* clientId)
{
    traceStarted(exportName);
    if (!session || !token || !token->tenant || !token->access_token || !clientId)
        return invalidParameters(exportName);
    // Checked before the reset, so an expired token leaves the session as it was.
    if (tokenExpired(token)) {
        traceLine(exportName, "expired token.");
        return ROZ_RESULT_ACCESS_TOKEN_EXPIRED;
    }
    resetSession(session);
    if (!session->transport)
        return -1;
    session->orgName = ROZCopyString(token->tenant);
    session->clientId = ROZCopyString(clientId);
    if (session->transport->validateSignatures) {
        traceLine(exportName, "downloading certificate.");
        const ROZResultCode result = downloadSigningKey(session);
        if (result != 0) {
            traceLine(exportName, "cert download failed.");
            return result;
        }
    }
    // Without a device no body is sent and the request is a GET; with one, the device JSON is
    // posted.
    HeapText deviceJson;
    if (device) {
        JsonPtr json = writeDevice(device);
        deviceJson.reset(printJsonText(json.get()));
    }
    // The access token goes in as a Bearer credential through the per-request headers only.
    ScopedHeaders headers;
    headers->credential = ROZCopyString(token->access_token);
    headers->authScheme = ROZCopyString("Bearer");
    HeapText url(buildServiceUrl(session, session->orgName, kOAuth2SessionPath, nullptr, nullptr));
    char* body = nullptr;
    const ROZResultCode result = processRequest(session, url.get(), deviceJson.get(), kOAuth2SessionPath,
        device ? RequestPostJson : RequestGet, &body, headers.get());
    HeapText owned(body);
    return result == 0 ? readSignIn(exportName, session, body) : result;
}

}

// Posts the device along with the token sign-in.
ROZResultCode ROZLoginOAuth2AccessTokenDevice(ROZUserSession* session, const HLVOAuth2AccessToken* token,
    const ROZUserDevice* device, const char* clientId)
{
    return loginWithAccessToken("ROZLoginOAuth2AccessTokenDevice", session, token, device, clientId);
}

ROZResultCode ROZLoginOAuth2AccessToken(ROZUserSession* session, const HLVOAuth2AccessToken* token, const char* clientId)
{
    return loginWithAccessToken("ROZLoginOAuth2AccessToken", session, token, nullptr, clientId);
}

namespace {

// Authorization code exchange; once the parameters pass, the token is cleared before any request,
// so a failure leaves no earlier value in it.
ROZResultCode tokenByCode(const char* exportName, HLVOAuth2AccessToken* token, const char* tenant, const char* code,
    const char* clientId, const char* clientSecret, const char* redirectUri)
{
    traceStarted(exportName);
    if (!token || !tenant || !code || !clientId || !clientSecret || !redirectUri)
        return invalidParameters(exportName);
    HLVOAuth2AccessToken_clear(token);
    // The form sent to the token endpoint.
    char* form = appendFormField(nullptr, "grant_type", "authorization_code", true);
    form = appendFormField(form, "code", code, true);
    form = appendFormField(form, "redirect_uri", redirectUri, true);
    HeapText owned(form);
    return requestToken(token, tenant, clientId, clientSecret, form);
}

}

// Takes the redirect URI from the caller.
ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCodeURI(HLVOAuth2AccessToken* token, const char* tenant,
    const char* code, const char* clientId, const char* clientSecret, const char* redirectUri)
{
    return tokenByCode("ROZGetOAuth2AccessTokenByAuthorizationCodeURI", token, tenant, code, clientId, clientSecret,
        redirectUri);
}

ROZResultCode ROZGetOAuth2AccessTokenByAuthorizationCode(HLVOAuth2AccessToken* token, const char* tenant,
    const char* code, const char* clientId, const char* clientSecret)
{
    return tokenByCode("ROZGetOAuth2AccessTokenByAuthorizationCode", token, tenant, code, clientId, clientSecret,
        kDefaultRedirectUri);
}

// Client credentials grant; scope may be null and is passed to appendFormField as given.
ROZResultCode ROZGetOAuth2AccessTokenByClientCredentials(HLVOAuth2AccessToken* token, const char* tenant,
    const char* clientId, const char* clientSecret, const char* scope)
{
    static const char kName[] = "ROZGetOAuth2AccessTokenByClientCredentials";
    traceStarted(kName);
    if (!token || !tenant || !clientId || !clientSecret)
        return invalidParameters(kName);
    HLVOAuth2AccessToken_clear(token);
    char* form = appendFormField(nullptr, "grant_type", "client_credentials", true);
    form = appendFormField(form, "scope", scope, true);
    HeapText owned(form);
    return requestToken(token, tenant, clientId, clientSecret, form);
}

ROZResultCode ROZRefreshOAuth2AccessToken(HLVOAuth2AccessToken* token, const char* clientId, const char* clientSecret)
{
    static const char kName[] = "ROZRefreshOAuth2AccessToken";
    traceStarted(kName);
    // A refresh needs the token's own refresh token and tenant.
    if (!token || !token->refresh_token || !token->tenant || !clientId || !clientSecret)
        return invalidParameters(kName);
    // Only a refresh token known to have run out is refused; -1, an unknown lifetime, goes ahead.
    if (HLVOAuth2RefreshTokenExpiresIn(token) == 0)
        return ROZ_RESULT_REFRESH_TOKEN_EXPIRED;
    char* form = appendFormField(nullptr, "grant_type", "refresh_token", true);
    form = appendFormField(form, "refresh_token", token->refresh_token, true);
    form = appendFormField(form, "scope", token->scope, true);
    HeapText owned(form);
    // The answer goes into a separate record, so a failed refresh leaves the caller's token
    // untouched.
    HLVOAuth2AccessToken answer = {};
    const std::string tenant = token->tenant;
    const ROZResultCode result = requestToken(&answer, tenant.c_str(), clientId, clientSecret, form);
    if (result != 0) {
        HLVOAuth2AccessToken_clear(&answer);
        return result;
    }
    // A server may renew only the access token; the refresh token it did
    // not replace stays usable with its own lifetime.
    if (!answer.refresh_token) {
        // Ownership of the old refresh token moves to the answer; nulling it in the old record
        // keeps the clear below from releasing it.
        answer.refresh_token = token->refresh_token;
        answer.refresh_token_expires_in = token->refresh_token_expires_in;
        answer.refreshReceivedAt = token->refreshReceivedAt;
        token->refresh_token = nullptr;
    }
    // Releases the old record's strings, then the answer's owned pointers move into it wholesale.
    HLVOAuth2AccessToken_clear(token);
    *token = answer;
    return 0;
}

int32_t HLVOAuth2AccessTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    traceStarted("HLVOAuth2AccessTokenExpiresIn");
    // Seconds left on the access token: 0 once it has run out, -1 when it is unknown or the token
    // is null.
    return token ? remainingLife(token->expires_in, token->accessReceivedAt) : -1;
}

int32_t HLVOAuth2RefreshTokenExpiresIn(const HLVOAuth2AccessToken* token)
{
    traceStarted("HLVOAuth2RefreshTokenExpiresIn");
    // The same for the refresh token, from its own lifetime and receipt time.
    return token ? remainingLife(token->refresh_token_expires_in, token->refreshReceivedAt) : -1;
}

ROZResultCode ROZGetOAuth2Config(const HLVOAuth2AccessToken* token, char** config)
{
    static const char kName[] = "ROZGetOAuth2Config";
    traceStarted(kName);
    if (!token || !token->tenant || !token->access_token || !config)
        return invalidParameters(kName);
    // A GET with no body; the answer text goes straight into *config.
    return bearerRequest(kName, token, "/SAAS/API/1.0/REST/oauth2/config", nullptr, RequestGet, nullptr, config);
}

ROZResultCode ROZModifyOAuth2Config(const HLVOAuth2AccessToken* token, const char* config)
{
    static const char kName[] = "ROZModifyOAuth2Config";
    traceStarted(kName);
    if (!token || !token->tenant || !token->access_token || !config)
        return invalidParameters(kName);
    // A PUT of the caller's configuration text; no answer body is kept.
    return bearerRequest(kName, token, "/SAAS/API/1.0/REST/oauth2/config", nullptr, RequestPut, config, nullptr);
}

ROZResultCode ROZVerifyOAuth2LightweightToken(const HLVOAuth2AccessToken* token, const char* lightweightToken)
{
    static const char kName[] = "ROZVerifyOAuth2LightweightToken";
    traceStarted(kName);
    if (!token || !token->tenant || !token->access_token || !lightweightToken)
        return invalidParameters(kName);
    // The lightweight token travels as a path segment, which is why the trace masking hides
    // whatever follows /oauth2/validate/; success is the request's result alone.
    return bearerRequest(kName, token, "/SAAS/API/1.0/REST/oauth2/validate", lightweightToken, RequestGet, nullptr, nullptr);
}

ROZResultCode ROZGetSamlByOAuth2AccessToken(const HLVOAuth2AccessToken* token, const char* applicationId, char** saml)
{
    static const char kName[] = "ROZGetSamlByOAuth2AccessToken";
    traceStarted(kName);
    if (!token || !token->tenant || !token->access_token || !saml)
        return invalidParameters(kName);
    char* body = nullptr;
    // applicationId is the path segment; when it is null, no segment is added.
    const ROZResultCode result =
        bearerRequest(kName, token, "/SAAS/API/1.0/REST/oauth2/saml", applicationId, RequestGet, nullptr, &body);
    HeapText owned(body);
    if (result == 0) {
        ROZByteArray bytes = {};
        // The answer body is base64; the decoded bytes are copied to text by their length, and
        // *saml is set only on success.
        base64Decode(body, &bytes);
        *saml = copyText(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.length));
        ROZByteArray_clear(&bytes);
    }
    return result;
}

ROZResultCode ROZActivateOAuth2Client(const char* activationCode, HLVOAuth2ClientActivationDetails* details)
{
    static const char kName[] = "ROZActivateOAuth2Client";
    traceStarted(kName);
    if (!activationCode || !details)
        return invalidParameters(kName);
    ROZByteArray bytes = {};
    // The activation code is base64 of a JSON token whose url field gives the service base.
    base64Decode(activationCode, &bytes);
    // No text is made when the decode yields no bytes.
    HeapText decoded(bytes.length ? copyText(reinterpret_cast<const char*>(bytes.data), static_cast<size_t>(bytes.length)) : nullptr);
    ROZByteArray_clear(&bytes);
    ROZConnectorActivationToken token = {};
    JsonPtr json = parseJson(decoded.get());
    readActivationToken(json.get(), &token);
    // Without a service URL there is nowhere to activate, which is reported as invalid parameters.
    if (!token.url) {
        ROZConnectorActivationToken_clear(&token);
        return invalidParameters(kName);
    }
    const std::string url = std::string(token.url) + "SAAS/API/1.0/REST/oauth2/activate";
    ROZConnectorActivationToken_clear(&token);
    // No tenant: the URL is already complete, taken from the activation code rather than from
    // buildServiceUrl.
    TemporarySession temporary(nullptr);
    char* body = nullptr;
    // The still-encoded activation code is the form body.
    const ROZResultCode result =
        processRequest(temporary.get(), url.c_str(), activationCode, kActivatePath, RequestPostForm, &body, nullptr);
    HeapText owned(body);
    if (result == 0) {
        // details is initialised only on success; on failure it keeps what the caller passed.
        HLVOAuth2ClientActivationDetails_init(details);
        JsonPtr answer = parseJson(body);
        readActivationDetails(answer.get(), details);
    }
    return result;
}

ROZResultCode ROZGetCert(const char* tenant, char** pem)
{
    static const char kName[] = "ROZGetCert";
    traceStarted(kName);
    if (!tenant || !pem)
        return invalidParameters(kName);
    // Needs no signed-in session: the certificate text is fetched on a temporary session and
    // returned through pem.
    TemporarySession temporary(tenant);
    HeapText url(buildServiceUrl(tenant, kCertPath, nullptr, nullptr));
    return processRequest(temporary.get(), url.get(), nullptr, kCertPath, RequestGet, pem, nullptr);
}

ROZResultCode ROZGetServiceInfo(const char* tenant, ROZServiceInfo* info)
{
    static const char kName[] = "ROZGetServiceInfo";
    static const char kPath[] = "/SAAS/API/1.0/REST/system/info";
    traceStarted(kName);
    if (!tenant || !info)
        return invalidParameters(kName);
    TemporarySession temporary(tenant);
    HeapText url(buildServiceUrl(tenant, kPath, nullptr, nullptr));
    char* body = nullptr;
    const ROZResultCode result = processRequest(temporary.get(), url.get(), nullptr, kPath, RequestGet, &body, nullptr);
    HeapText owned(body);
    if (result == 0) {
        JsonPtr json = parseJson(body);
        readServiceInfo(json.get(), info);
    }
    return result;
}

ROZResultCode ROZRegisterDevice(ROZUserSession* session, const ROZUserDevice* device)
{
    static const char kName[] = "ROZRegisterDevice";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/devices";
    traceStarted(kName);
    if (!session || !device)
        return invalidParameters(kName);
    JsonPtr json = writeDevice(device);
    HeapText text(printJsonText(json.get()));
    // -1 when the device cannot be written as JSON.
    if (!text)
        return -1;
    ScopedHeaders headers;
    // The device's version is sent as the ETag value of the post, on the caller's signed-in
    // session.
    headers->etag = ROZCopyString(device->version);
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, nullptr));
    return processRequest(session, url.get(), text.get(), kPath, RequestPostJson, nullptr, headers.get());
}

ROZResultCode ROZGetDeviceStatus(ROZUserSession* session, int32_t* status)
{
    static const char kName[] = "ROZGetDeviceStatus";
    static const char kPath[] = "/SAAS/API/1.0/REST/user/devices/status";
    traceStarted(kName);
    if (!session || !status)
        return invalidParameters(kName);
    HeapText url(buildServiceUrl(session, session->orgName, kPath, nullptr, nullptr));
    char* body = nullptr;
    const ROZResultCode result = processRequest(session, url.get(), nullptr, kPath, RequestGet, &body, nullptr);
    HeapText owned(body);
    if (result == 0) {
        HLVRESTResponse response = {};
        // The body is read as a device-status envelope; *status is written only on success.
        readEnvelope(body, HLV_RESPONSE_DEVICESTATUS, &response);
        *status = response.payload.deviceStatus.status;
        HLVRESTResponse_clear(&response);
    }
    return result;
}

char* ROZSerializeDevice(const ROZUserDevice* device)
{
    traceStarted("ROZSerializeDevice");
    JsonPtr json = writeDevice(device);
    return printJsonText(json.get());
}

char* ROZSerializeUserSession(const ROZUserSession* session)
{
    traceStarted("ROZSerializeUserSession");
    JsonPtr json = writeSession(session);
    return printJsonText(json.get());
}

ROZResultCode ROZDeserializeUserSession(const char* json, ROZUserSession* session)
{
    static const char kName[] = "ROZDeserializeUserSession";
    traceStarted(kName);
    if (!json || !session)
        return invalidParameters(kName);
    JsonPtr tree = parseJson(json);
    HeapText token(jsonText(tree.get(), "sessionToken"));
    // The sessionToken is checked before the session is touched, so a rejected text leaves the
    // session as it was.
    if (!isHeaderSafe(token.get()))
        return invalidParameters(kName);
    // The reset keeps the signature flag, so a session that validates signatures fetches the
    // signing key for the restored organisation.
    resetSession(session);
    readSessionText(tree.get(), session);
    if (session->transport && session->transport->validateSignatures)
        return downloadSigningKey(session);
    return 0;
}

ROZResultCode ROZValidateSessionAPISignatures(ROZUserSession* session, ROZBool flag)
{
    traceStarted("ROZValidateSessionAPISignatures");
    // Needs an existing transport; resetSession then carries the flag into later sign-ins and
    // restores.
    if (!session || !session->transport)
        return -1;
    session->transport->validateSignatures = flag ? 1 : 0;
    return 0;
}

}
