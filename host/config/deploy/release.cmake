# Deployment values of the product build: hosts, update endpoint and the updater's
# public key. The secret half of the updater key is not in the repository.
set(QV_APP_ORIGIN "quorvel://localhost")
set(QV_BUNDLE_TYPE "")
set(QV_SITE_HOST "quorvel.app")
set(QV_STATIC_HOST "web.app")
set(QV_IDENTITY_ACCOUNT_HOST "identitytoolkit.googleapis.com")
set(QV_IDENTITY_TOKEN_HOST "securetoken.googleapis.com")
set(QV_IPC_ENDPOINT "http://ipc.localhost")
set(QV_UPDATE_ENDPOINT "https://quorvel.app/api/release/latest")
set(QV_UPDATER_PUBKEY "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQTFCNTU1MEQ4MzA4NTY0MgpSV1JDVmdpRERWVzFvZHVnNmdVR0YvUkRvMFlEcktaeWZHOTk5aDBMQ2kvM0J1a2NIZDFZZGkzZwo=")
