// Fetch and push of the vault's one remote, "origin", the credentials offered
// when libgit2 talks to it, and the remote-tracking branch a pull works against.

#include <fmt/format.h>

#include "base/unicode.hpp"
#include "services/vault/git_runner.hpp"
#include "services/vault/vault_repo.hpp"
#include "services/vault/vault_repo_git.hpp"

namespace qm::vault_repo {
namespace {

// Fetches and pushes the current branch through the git program when the repository has one
// configured, and through libgit2 otherwise. On the libgit2 path, a CallbackState on the caller's
// stack carries the repository into the callbacks and brings a refused reference back out. Both
// operations return false when there is no current branch or no origin, and an error only when
// real work failed. A fetch fills refs/remotes/origin, from which remote_target then picks the
// commit to pull. A push ends by giving the branch an upstream if it has none.
struct CallbackState {
  const VaultRepo* repo = nullptr;
  // libgit2 calls the credential callback again after every refusal: a
  // second offer of the same kind would only be refused again.
  int ssh_agent_attempts = 0;
  int helper_attempts = 0;
  std::string rejection;  // a reference the remote refused, with its reason
};

// Leaves the message as libgit2's last error, so the failure that ends the fetch or push carries
// this reason instead of a generic one.
int fail_callback(const std::string& message) {
  git_error_set_str(GIT_ERROR_CALLBACK, message.c_str());
  return GIT_EAUTH;
}

// Offers one kind of credential per call, trying SSH before a password when both are allowed. For
// an SSH URL without a user name, libgit2 may first ask for the name alone and then call again for
// the key, so the attempts are counted per kind and not per call.
int credential(git_credential** out, const char* url, const char* username_from_url,
               unsigned int allowed, void* payload) {
  auto& state = *static_cast<CallbackState*>(payload);
  const std::string user = username_from_url != nullptr ? username_from_url : "git";
  if (allowed & GIT_CREDENTIAL_SSH_KEY) {
    if (++state.ssh_agent_attempts > 1)
      return fail_callback("the SSH agent holds no key that this remote accepts");
    return git_credential_ssh_key_from_agent(out, user.c_str());
  }
  if (allowed & GIT_CREDENTIAL_USERPASS_PLAINTEXT) {
    if (++state.helper_attempts > 1)
      return fail_callback("the remote refused the credential git's helpers gave");
    std::optional<std::string> name;
    // Only a name that stands in the URL is passed on. The "git" fallback suits SSH but would make
    // the helpers look up the wrong account.
    if (username_from_url != nullptr) name = username_from_url;
    auto filled = git_runner::credential_fill(state.repo->git(), state.repo->root(), url, name);
    if (!filled) return fail_callback(filled.error().display());
    return git_credential_userpass_plaintext_new(out, filled->username.c_str(),
                                                 filled->password.c_str());
  }
  if (allowed & GIT_CREDENTIAL_USERNAME) return git_credential_username_new(out, user.c_str());
  if (allowed & GIT_CREDENTIAL_DEFAULT) return git_credential_default_new(out);
  return fail_callback("no credential available for this remote");
}

// Called once per pushed reference; a null status means the remote accepted it. Returning 0 even
// after a refusal lets the push finish normally, so library_push has to look at the recorded
// rejection itself.
int push_update_reference(const char* refname, const char* status, void* payload) {
  if (status != nullptr) {
    auto& state = *static_cast<CallbackState*>(payload);
    state.rejection = fmt::format("{} was refused: {}", refname, status);
  }
  return 0;
}

git_remote_callbacks callbacks_for(CallbackState& state) {
  git_remote_callbacks callbacks = GIT_REMOTE_CALLBACKS_INIT;
  callbacks.credentials = credential;
  callbacks.push_update_reference = push_update_reference;
  // The callbacks keep a bare pointer to the state, which must therefore outlive every network
  // call made with them.
  callbacks.payload = &state;
  return callbacks;
}

// False on an unborn branch, as in a new repository without commits, and also when HEAD cannot be
// read.
bool head_resolves(const VaultRepo& repo) {
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo.handle().repo.get()) < 0) return false;
  git_reference_free(head);
  return true;
}

RemotePtr lookup_origin(const VaultRepo& repo) {
  git_remote* remote = nullptr;
  if (git_remote_lookup(&remote, repo.handle().repo.get(), std::string(kRemoteName).c_str()) < 0)
    return nullptr;
  return RemotePtr(remote);
}

// A failure to open the configuration fails fetch and push alike.
Status check_config(const VaultRepo& repo) {
  git_config* config = nullptr;
  QM_GIT(git_repository_config(&config, repo.handle().repo.get()));
  git_config_free(config);
  return {};
}

Status library_fetch(const VaultRepo& repo, git_remote* remote, const std::string& refspec) {
  CallbackState state;
  state.repo = &repo;
  git_fetch_options options = GIT_FETCH_OPTIONS_INIT;
  options.callbacks = callbacks_for(state);
  // git_strarray wants a non-const pointer. It points into refspec, which stays alive for the
  // whole call.
  char* spec = const_cast<char*>(refspec.c_str());
  git_strarray specs{&spec, 1};
  QM_GIT(git_remote_fetch(remote, &specs, &options, nullptr));
  return {};
}

Status library_push(const VaultRepo& repo, git_remote* remote, const std::string& refspec) {
  CallbackState state;
  state.repo = &repo;
  git_push_options options = GIT_PUSH_OPTIONS_INIT;
  options.callbacks = callbacks_for(state);
  char* spec = const_cast<char*>(refspec.c_str());
  git_strarray specs{&spec, 1};
  QM_GIT(git_remote_push(remote, &specs, &options));
  if (!state.rejection.empty()) {
    // The remote's own refusal: a push that did not reach it is no success.
    const bool moved = state.rejection.find("fast-forward") != std::string::npos ||
                       state.rejection.find("fetch first") != std::string::npos;
    // A reason such as "non-fast-forward" contains "fast-forward" and becomes GIT_ENONFASTFORWARD,
    // which tells callers that the remote has moved on; other refusals, such as one from a hook,
    // become GIT_ERROR.
    return fail(Error(state.rejection,
                      std::error_code(moved ? GIT_ENONFASTFORWARD : GIT_ERROR, git_category())));
  }
  return {};
}

// Whether the remote has the branch at all: an empty remote (a first sync)
// has nothing to fetch, which is no failure.
Result<bool> remote_has_branch(const VaultRepo& repo, git_remote* remote,
                               const std::string& branch) {
  const std::string ref = fmt::format("refs/heads/{}", branch);
  if (repo.git()) {
    auto listed = QM_TRY(run_git(repo, {"ls-remote", "--heads", std::string(kRemoteName), ref}));
    // ls-remote succeeds with no output when nothing matches, so blank output means that the
    // branch is absent.
    return !unicode::trim_white_space(listed).empty();
  }
  CallbackState state;
  state.repo = &repo;
  git_remote_callbacks callbacks = callbacks_for(state);
  QM_GIT(git_remote_connect(remote, GIT_DIRECTION_FETCH, &callbacks, nullptr, nullptr));
  const git_remote_head** heads = nullptr;
  size_t count = 0;
  int listed = git_remote_ls(&heads, &count, remote);
  bool found = false;
  for (size_t i = 0; listed == 0 && i < count; ++i)
    if (heads[i]->name != nullptr && ref == heads[i]->name) found = true;
  (void)git_remote_disconnect(remote);
  // Checked only after the disconnect, so that a failed listing does not return with the
  // connection still open.
  QM_GIT(listed);
  return found;
}

// The pushed branch follows the remote's from now on (git push -u), so that
// later pulls and the person's own git commands know where it goes.
void set_upstream_once(const VaultRepo& repo, const std::string& branch) {
  git_reference* local = nullptr;
  if (git_branch_lookup(&local, repo.handle().repo.get(), branch.c_str(), GIT_BRANCH_LOCAL) < 0)
    return;
  ReferencePtr owned(local);
  git_reference* upstream = nullptr;
  // An upstream that already resolves is kept, even if it names another remote or branch.
  if (git_branch_upstream(&upstream, local) == 0) {
    git_reference_free(upstream);
    return;
  }
  const std::string name = fmt::format("{}/{}", kRemoteName, branch);
  (void)git_branch_set_upstream(local, name.c_str());
}

}  // namespace

Result<bool> fetch(const VaultRepo& repo) {
  auto branch = current_branch(repo);
  if (!branch) return false;
  RemotePtr remote = lookup_origin(repo);
  if (!remote) return false;
  QM_TRY(check_config(repo));
  // With commits present, only the current branch is fetched, for example
  // "+refs/heads/main:refs/remotes/origin/main". On an unborn branch all are fetched, because
  // remote_target may have to choose one with a different name. The plus sign lets a tracking
  // branch move even where the remote's history was rewritten.
  const std::string refspec =
      head_resolves(repo)
          ? fmt::format("+refs/heads/{0}:refs/remotes/{1}/{0}", *branch, kRemoteName)
          : fmt::format("+refs/heads/*:refs/remotes/{}/*", kRemoteName);
  Status done;
  if (repo.git()) {
    if (auto ran = run_git(repo, {"fetch", "--quiet", std::string(kRemoteName), refspec}); !ran)
      done = fail(std::move(ran.error()));
  } else {
    done = library_fetch(repo, remote.get(), refspec);
  }
  // The remote is asked only after a failed fetch, which saves a round trip in the usual case. If
  // that question fails too, the first error is the one reported.
  if (!done && head_resolves(repo)) {
    // Nothing to fetch from a remote that lacks the branch: the push that
    // follows creates it there.
    if (auto has = remote_has_branch(repo, remote.get(), *branch); has && !*has) return false;
  }
  if (!done)
    return fail(
        std::move(done.error()).context(fmt::format("fetch {} from {}", *branch, kRemoteName)));
  return true;
}

Result<bool> push(const VaultRepo& repo) {
  auto branch = current_branch(repo);
  if (!branch) return false;
  RemotePtr remote = lookup_origin(repo);
  if (!remote) return false;
  QM_TRY(check_config(repo));
  // Without a leading plus sign, the remote refuses an update that would drop commits it already
  // has.
  const std::string refspec = fmt::format("refs/heads/{0}:refs/heads/{0}", *branch);
  const std::string context = fmt::format("push {} to {}", *branch, kRemoteName);
  if (repo.git()) {
    auto pushed = run_git(repo, {"push", "--quiet", std::string(kRemoteName), refspec});
    if (!pushed) return fail(std::move(pushed.error()).context(context));
    set_upstream_once(repo, *branch);
    return true;
  }
  if (auto pushed = library_push(repo, remote.get(), refspec); !pushed)
    return fail(std::move(pushed.error()).context(context));
  git_reference* head = nullptr;
  if (git_repository_head(&head, repo.handle().repo.get()) == 0) {
    ReferencePtr owned(head);
    if (const git_oid* target = git_reference_target(head)) {
      git_reference* tracking = nullptr;
      auto name = fmt::format("refs/remotes/{}/{}", kRemoteName, *branch);
      // The 1 lets this replace an existing tracking branch. It has to come before
      // set_upstream_once, since libgit2 accepts only an existing branch as upstream.
      QM_GIT(git_reference_create(&tracking, repo.handle().repo.get(), name.c_str(), target, 1,
                                  "vault-sync: pushed"));
      git_reference_free(tracking);
    }
  }
  set_upstream_once(repo, *branch);
  return true;
}

// Gives nullopt when no branch can be chosen or its tracking reference does not resolve to a
// commit.
std::optional<RemoteTarget> remote_target(const VaultRepo& repo) {
  git_repository* r = repo.handle().repo.get();
  const std::string prefix = fmt::format("refs/remotes/{}/", kRemoteName);
  git_reference_iterator* iterator = nullptr;
  if (git_reference_iterator_glob_new(&iterator, r, (prefix + "*").c_str()) < 0)
    return std::nullopt;
  ReferenceIteratorPtr owned_iterator(iterator);
  std::vector<std::string> candidates;
  const char* name = nullptr;
  while (git_reference_next_name(&name, iterator) == 0) {
    if (name == nullptr || !unicode::is_valid_utf8(name)) continue;
    std::string_view candidate = name;
    while (candidate.starts_with(prefix))
      candidate.remove_prefix(prefix.size());
    // The remote's HEAD entry is only a pointer to another branch. The name is copied because the
    // iterator's string does not last beyond the next step.
    if (candidate != "HEAD") candidates.emplace_back(candidate);
  }
  auto branch = current_branch(repo);
  std::optional<std::string> chosen;
  if (head_resolves(repo)) {
    // Once there are local commits, only the branch of the same name will do; no other is guessed.
    chosen = branch;
  } else if (!candidates.empty()) {
    auto has = [&](std::string_view n) {
      return std::find(candidates.begin(), candidates.end(), n) != candidates.end();
    };
    // On an unborn branch the order is: same name, main, master, then a sole candidate. With an
    // unborn "trunk", {dev, main} gives main, {dev} gives dev, and {dev, topic} gives nothing, as
    // the choice would be arbitrary.
    if (branch && has(*branch))
      chosen = branch;
    else if (has("main"))
      chosen = "main";
    else if (has("master"))
      chosen = "master";
    else if (candidates.size() == 1)
      chosen = candidates.front();
  }
  if (!chosen) return std::nullopt;
  git_reference* reference = nullptr;
  if (git_reference_lookup(&reference, r, (prefix + *chosen).c_str()) < 0) return std::nullopt;
  ReferencePtr owned(reference);
  git_annotated_commit* commit = nullptr;
  if (git_annotated_commit_from_ref(&commit, r, reference) < 0) return std::nullopt;
  // The smart pointer takes ownership first, and the id is then copied through the raw pointer,
  // which is still valid; braces guarantee this left-to-right order.
  RemoteTarget target{*chosen, AnnotatedPtr(commit), *git_annotated_commit_id(commit)};
  return target;
}

}  // namespace qm::vault_repo
