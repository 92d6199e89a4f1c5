// The configuration record of the process: built once at start-up from the
// built-in defaults, config.json (only its port), data/master.key and a few
// environment settings; read, never written, by the rest of the system.
// Company settings that users change live in the database, not here.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "lib/core/error.h"

namespace kovra::configs {

struct ServerConfig {
  std::string Port;
  std::string Host;
};

struct Config {
  std::string DBDriver = "sqlite";
  std::string DBSQLitePath = "data/empresa.sqlite3";
  std::string DBMasterTenantCode = "default";
  std::string ServerPort = "8080";
  std::string ServerHost = "0.0.0.0";
  std::string GRPCPort = "9095";
  bool GZipEnabled = true;
  bool BackupEnabled = true;
  int BackupIntervalHours = 24;
  std::string BackupDir = "backup";
  std::string MasterKey;
  // The key file was missing and the key was made at this start.
  bool MasterKeyCreada = false;
  std::string AppName = "Kovra2";
  std::string AppURL = "http://127.0.0.1:8080";
  std::string AppEnv = "production";
  std::string UploadPath = "./uploads";
  std::string OrigenPuerto = "valor por defecto";
  bool LogEnabled = true;
  std::string LogLevel = "info";
  std::string LogFile = "logs/kovra2.log";
  std::string AIEndpoint;
  // Password of the administrator created at first start. Not built in: the
  // environment variable KOVRA2_ADMIN_INITIAL_PASSWORD overrides the default.
  std::string AdminInitialPassword = "tovik482";
  std::string DBHost, DBName, DBUser, DBPassword, DBRootUser, DBRootPassword, DBProvisionUser,
      DBProvisionPassword, DBTenantPrefix;
  int DBPort = 0;
  std::string TLSCertFile, TLSKeyFile;
  std::string ProxyTrustedIPs;
  bool OCREnabled = false;
  std::string TesseractBin, OcrLang;
  bool YummyEnabled = false;
  std::string YummyGatewayURL, YummyGatewayKey, YummyCallbackSecret;
  bool SpidiEnabled = false;
  std::string SpidiAgentURL, SpidiTenantID, SpidiTenantKey;
  // The central bank's public home page, read for the official USD rate
  // (environment KOVRA2_BCV_URL overrides it).
  std::string BCVURL = "https://www.bcv.org.ve/";
  // A PEM file of extra trusted certificate authorities for every outbound
  // HTTPS call (environment KOVRA2_CA_FILE); empty: the system's store.
  // Certificates are always verified.
  std::string OutboundCAFile;
  // The AI gateway's base address (AIEndpoint) can be given by the
  // environment (KOVRA2_AI_URL); the two public DNS-over-HTTPS resolvers
  // that the gateway's name is checked against, as URL templates taking the
  // name and the record type (KOVRA2_DOH_CLOUDFLARE, KOVRA2_DOH_GOOGLE).
  std::string AIDoHCloudflare = "https://cloudflare-dns.com/dns-query?name=%s&type=%s";
  std::string AIDoHGoogle = "https://dns.google/resolve?name=%s&type=%s";

  // Folder part of DBSQLitePath ("data").
  std::string DataPath() const;
  ServerConfig Server() const { return {ServerPort, ServerHost}; }
  const std::string& GetAIEndpoint() const { return AIEndpoint; }
  std::string GetCompanyName() const { return "Mi Empresa"; }
  std::string GetRIF() const { return "J-00000000-0"; }
};

[[nodiscard]] Result<Config> Load();
std::string loadOrGenerateMasterKey(bool* creada = nullptr);
std::string RutaConfigJSON();
std::vector<std::string> rutasConfigJSON();
std::string buscarPrimero(const std::vector<std::string>& paths);

struct PuertoLeido {
  int port = 0;
  bool found = false;
};
[[nodiscard]] Result<PuertoLeido> PuertoDesdeArchivo();
[[nodiscard]] Result<PuertoLeido> LeerPuertoJSON(std::string_view bytes);
[[nodiscard]] Result<std::string> CrearConfigJSONSiFalta();
[[nodiscard]] Result<std::string> crearConfigJSONEn(const std::vector<std::string>& candidates);

}  // namespace kovra::configs
