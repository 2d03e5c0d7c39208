#include "tf/plugin/async_server.h"

#include <grpcpp/generic/async_generic_service.h>
#include <grpcpp/grpcpp.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <list>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

#include "grpc_controller.pb.h"
#include "grpc_health.pb.h"
#include "tf/proto6/provider_service.h"
#include "tfplugin6.pb.h"

namespace tf::plugin {
namespace {

using grpc::ByteBuffer;
using proto6::ProviderService;

// Idle workers kept for the next calls: Terraform runs ten at a time by
// default, and a pool that ended its threads between two bursts would start
// and end one for nearly every call.
constexpr int kIdleWorkers = 10;

// Threads started on demand; one that finishes a call while kIdleWorkers
// others wait ends.
class WorkerPool {
 public:
  WorkerPool() = default;
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;
  ~WorkerPool() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    for (auto& t : threads_) t.join();
  }

  void Run(std::function<void()> job) {
    std::unique_lock<std::mutex> lock(mu_);
    jobs_.push_back(std::move(job));
    if (idle_ > 0) {
      // Counted here, not by the thread that wakes: two calls in a row
      // must not both count on the same idle thread.
      --idle_;
      ++wakeups_;
      lock.unlock();
      cv_.notify_one();
      return;
    }
    Reap();
    threads_.emplace_back([this] { Work(); });
  }

  // Waits until every job handed over so far has run.
  void Drain() {
    std::unique_lock<std::mutex> lock(mu_);
    drained_.wait(lock, [this] { return jobs_.empty() && running_ == 0; });
  }

 private:
  void Work() {
    std::unique_lock<std::mutex> lock(mu_);
    for (;;) {
      if (jobs_.empty()) {
        if (stopping_) break;
        ++idle_;
        cv_.wait(lock, [this] { return wakeups_ > 0 || stopping_; });
        if (wakeups_ == 0) break;  // stopping
        --wakeups_;
        continue;
      }
      std::function<void()> job = std::move(jobs_.front());
      jobs_.pop_front();
      ++running_;
      lock.unlock();
      job();
      job = nullptr;
      lock.lock();
      if (--running_ == 0 && jobs_.empty()) drained_.notify_all();
      if (idle_ >= kIdleWorkers) break;
    }
    ended_.push_back(std::this_thread::get_id());
  }

  // Joins the threads that ended (they only have to return); under mu_.
  void Reap() {
    for (const auto id : ended_) {
      for (auto it = threads_.begin(); it != threads_.end(); ++it) {
        if (it->get_id() == id) {
          it->join();
          threads_.erase(it);
          break;
        }
      }
    }
    ended_.clear();
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::condition_variable drained_;
  std::deque<std::function<void()>> jobs_;
  int running_ = 0;
  int idle_ = 0;     // threads waiting that no job has claimed yet
  int wakeups_ = 0;  // jobs handed to waiting threads, not yet taken up
  bool stopping_ = false;
  std::list<std::thread> threads_;
  std::vector<std::thread::id> ended_;
};

// The calls being served, so that stopping can wait for them without also
// waiting for idle connections and open streams.
class InFlight {
 public:
  void Enter() {
    std::lock_guard<std::mutex> lock(mu_);
    ++count_;
  }
  void Leave() {
    std::lock_guard<std::mutex> lock(mu_);
    if (--count_ == 0) cv_.notify_all();
  }
  bool WaitIdle(std::chrono::steady_clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_until(lock, deadline, [this] { return count_ == 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int count_ = 0;
};

enum class Kind : uint8_t {
  kInline,  // a unary call answered on the poller thread
  kPool,    // a unary call answered by a worker
  kStdio,   // a stream held open until the client or the server goes away
  kWatch,   // the health stream: one status, then held open as kStdio
};

struct Services {
  ProviderService& provider;
  std::function<void()> on_shutdown;
};

// Parses the request, runs the handler, serializes the reply.
using Handler = grpc::Status (*)(Services&, grpc::ServerContext*, ByteBuffer* request, ByteBuffer* reply);

struct Method {
  std::string_view name;
  Kind kind;
  Handler handler;
};

template <class Req, class Resp, class Fn>
grpc::Status Unary(grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply, Fn&& fn) {
  Req req;
  if (!grpc::SerializationTraits<Req>::Deserialize(request, &req).ok())
    return grpc::Status(grpc::StatusCode::INTERNAL, "unable to parse the request");
  Resp resp;
  grpc::Status status = fn(call, &req, &resp);
  if (!status.ok()) return status;
  bool own_buffer = false;
  return grpc::SerializationTraits<Resp>::Serialize(resp, reply, &own_buffer);
}

template <class Req, class Resp, grpc::Status (ProviderService::*Fn)(grpc::ServerContext*, const Req*, Resp*)>
grpc::Status Provider(Services& s, grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply) {
  return Unary<Req, Resp>(call, request, reply, [&s](grpc::ServerContext* c, const Req* req, Resp* resp) {
    return (s.provider.*Fn)(c, req, resp);
  });
}

#define KESTRELON_PROVIDER_METHOD(name, kind)                                                  \
  Method {                                                                                     \
    "/tfplugin6.Provider/" #name, kind,                                                        \
        &Provider<tfplugin6::name::Request, tfplugin6::name::Response, &ProviderService::name> \
  }

grpc::Status Schema(Services& s, grpc::ServerContext* call, ByteBuffer*, ByteBuffer* reply) {
  *reply = s.provider.SchemaReplyBytes(call);
  return grpc::Status::OK;
}

grpc::Status Metadata(Services& s, grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply) {
  return Unary<tfplugin6::ProviderMetadata::Request, tfplugin6::ProviderMetadata::Response>(
      call, request, reply,
      [&s](grpc::ServerContext* c, const auto* req, auto* resp) { return s.provider.GetMetadata(c, req, resp); });
}

grpc::Status Shutdown(Services& s, grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply) {
  return Unary<::plugin::Empty, ::plugin::Empty>(call, request, reply, [&s](grpc::ServerContext*, auto*, auto*) {
    s.on_shutdown();
    return grpc::Status::OK;
  });
}

using HealthRequest = ::grpc::health::v1::HealthCheckRequest;
using HealthResponse = ::grpc::health::v1::HealthCheckResponse;

// "plugin" (what go-plugin's Ping asks for) and the server as a whole.
bool KnownService(const std::string& service) { return service.empty() || service == "plugin"; }

grpc::Status Check(Services&, grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply) {
  return Unary<HealthRequest, HealthResponse>(call, request, reply,
                                              [](grpc::ServerContext*, const HealthRequest* req, HealthResponse* resp) {
                                                if (!KnownService(req->service()))
                                                  return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
                                                resp->set_status(HealthResponse::SERVING);
                                                return grpc::Status::OK;
                                              });
}

// The status once; it does not change while the process serves.
grpc::Status Watch(Services&, grpc::ServerContext* call, ByteBuffer* request, ByteBuffer* reply) {
  return Unary<HealthRequest, HealthResponse>(
      call, request, reply, [](grpc::ServerContext*, const HealthRequest* req, HealthResponse* resp) {
        resp->set_status(KnownService(req->service()) ? HealthResponse::SERVING : HealthResponse::SERVICE_UNKNOWN);
        return grpc::Status::OK;
      });
}

// PlanResourceChange and CallFunction run the framework's plan and the
// provider's functions, which send no request and wait for nothing.
const Method kMethods[] = {
    Method{"/tfplugin6.Provider/GetMetadata", Kind::kInline, &Metadata},
    Method{"/tfplugin6.Provider/GetProviderSchema", Kind::kInline, &Schema},
    KESTRELON_PROVIDER_METHOD(ValidateProviderConfig, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(ValidateResourceConfig, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(ValidateDataResourceConfig, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(UpgradeResourceState, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(ConfigureProvider, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(ReadResource, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(PlanResourceChange, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(ApplyResourceChange, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(ImportResourceState, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(MoveResourceState, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(ReadDataSource, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(ValidateEphemeralResourceConfig, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(OpenEphemeralResource, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(RenewEphemeralResource, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(CloseEphemeralResource, Kind::kPool),
    KESTRELON_PROVIDER_METHOD(GetFunctions, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(CallFunction, Kind::kInline),
    KESTRELON_PROVIDER_METHOD(StopProvider, Kind::kPool),
    Method{"/plugin.GRPCController/Shutdown", Kind::kInline, &Shutdown},
    Method{"/plugin.GRPCStdio/StreamStdio", Kind::kStdio, nullptr},
    Method{"/grpc.health.v1.Health/Check", Kind::kInline, &Check},
    Method{"/grpc.health.v1.Health/Watch", Kind::kWatch, &Watch},
};

#undef KESTRELON_PROVIDER_METHOD

enum class Op : uint8_t { kRequested, kRead, kWritten, kFinished, kDone };

struct Call;
struct Tag {
  Call* call;
  Op op;
};

// One call, from its request to its end. Deleted on the poller thread once
// every operation started on it has come back.
struct Call {
  Call() {
    for (int i = 0; i < 5; ++i) tags[i] = Tag{this, static_cast<Op>(i)};
  }
  void* TagFor(Op op) { return &tags[static_cast<int>(op)]; }

  grpc::GenericServerContext ctx;
  grpc::GenericServerAsyncReaderWriter stream{&ctx};
  ByteBuffer request;
  ByteBuffer reply;
  const Method* method = nullptr;
  int pending = 1;  // operations whose tags are still to come: the request
  bool counted = false;
  Tag tags[5];
};

}  // namespace

struct AsyncServer::Impl {
  Impl(ProviderService& provider, std::function<void()> on_shutdown) : services{provider, std::move(on_shutdown)} {
    for (const Method& m : kMethods) methods.emplace(m.name, &m);
  }

  void RequestCall() {
    auto* call = new Call;
    // Before RequestCall, so that every call that starts brings its done tag.
    call->ctx.AsyncNotifyWhenDone(call->TagFor(Op::kDone));
    generic.RequestCall(&call->ctx, &call->stream, cq.get(), cq.get(), call->TagFor(Op::kRequested));
  }

  void Poll() {
    void* tag = nullptr;
    bool ok = false;
    while (cq->Next(&tag, &ok)) {
      Tag* t = static_cast<Tag*>(tag);
      Call* call = t->call;
      Handle(call, t->op, ok);
      if (--call->pending == 0) {
        services.provider.watcher().Release(&call->ctx);
        delete call;
      }
    }
  }

  void Handle(Call* call, Op op, bool ok) {
    // Once the queue is shut down no operation may start: what is left of
    // each call only comes back.
    if (draining.load(std::memory_order_acquire) && (op == Op::kRequested || op == Op::kRead)) return;
    switch (op) {
      case Op::kRequested:
        // Not ok: the server is shutting down, and no done tag follows.
        if (ok) Begin(call);
        return;
      case Op::kRead:
        Read(call, ok);
        return;
      case Op::kWritten:  // the health status went out: the stream stays open
        return;
      case Op::kFinished:
        if (call->counted) in_flight.Leave();
        return;
      case Op::kDone:
        // Only now is IsCancelled safe to ask.
        if (call->ctx.IsCancelled()) services.provider.watcher().Cancel(&call->ctx);
        return;
    }
  }

  void Begin(Call* call) {
    ++call->pending;  // the done tag
    RequestCall();    // the next call, before this one is served
    services.provider.watcher().Adopt(&call->ctx);
    auto it = methods.find(call->ctx.method());
    if (it == methods.end()) {
      ++call->pending;
      call->stream.Finish(grpc::Status(grpc::StatusCode::UNIMPLEMENTED, ""), call->TagFor(Op::kFinished));
      return;
    }
    call->method = it->second;
    // The streams read their request too: until it is read, a client's
    // send may not complete (the in-process transport holds it).
    if (call->method->kind == Kind::kInline || call->method->kind == Kind::kPool) {
      call->counted = true;
      in_flight.Enter();
    }
    ++call->pending;
    call->stream.Read(&call->request, call->TagFor(Op::kRead));
  }

  void Read(Call* call, bool ok) {
    if (!ok) {  // the client sent no request
      ++call->pending;
      call->stream.Finish(grpc::Status(grpc::StatusCode::INTERNAL, "no request received"), call->TagFor(Op::kFinished));
      return;
    }
    switch (call->method->kind) {
      case Kind::kWatch: {
        const grpc::Status status = call->method->handler(services, &call->ctx, &call->request, &call->reply);
        ++call->pending;
        if (status.ok()) {
          call->stream.Write(call->reply, call->TagFor(Op::kWritten));
        } else {
          call->stream.Finish(status, call->TagFor(Op::kFinished));
        }
        return;
      }
      case Kind::kInline:
        ++call->pending;
        Answer(call);
        return;
      case Kind::kPool:
        // The poller counts the worker's Finish now: it alone touches `pending`.
        ++call->pending;
        pool.Run([this, call] { Answer(call); });
        return;
      case Kind::kStdio:  // held until the done tag
        return;
    }
  }

  // Runs the handler and sends its reply, on the poller or a worker.
  void Answer(Call* call) {
    const grpc::Status status = call->method->handler(services, &call->ctx, &call->request, &call->reply);
    call->request.Clear();
    if (status.ok()) {
      call->stream.WriteAndFinish(call->reply, grpc::WriteOptions(), status, call->TagFor(Op::kFinished));
    } else {
      call->stream.Finish(status, call->TagFor(Op::kFinished));
    }
  }

  Services services;
  std::unordered_map<std::string_view, const Method*> methods;
  grpc::AsyncGenericService generic;
  std::unique_ptr<grpc::ServerCompletionQueue> cq;
  InFlight in_flight;
  std::atomic<bool> draining{false};
  std::thread poller;
  // Declared last: destroyed first, so that no worker outlives the rest.
  WorkerPool pool;
};

AsyncServer::AsyncServer(ProviderService& provider, std::function<void()> on_shutdown)
    : impl_(std::make_unique<Impl>(provider, std::move(on_shutdown))) {}

AsyncServer::~AsyncServer() { Stop(); }

void AsyncServer::AddTo(grpc::ServerBuilder& builder) {
  builder.RegisterAsyncGenericService(&impl_->generic);
  impl_->cq = builder.AddCompletionQueue(true);
}

void AsyncServer::Start() {
  impl_->RequestCall();
  impl_->poller = std::thread([this] { impl_->Poll(); });
}

void AsyncServer::Stop() {
  if (!impl_->poller.joinable()) return;
  // gRPC's shutdown cancels the calls but does not wait for their handlers:
  // the workers' replies must be started before the queue shuts down.
  impl_->pool.Drain();
  impl_->draining.store(true, std::memory_order_release);
  impl_->cq->Shutdown();
  impl_->poller.join();
}

bool AsyncServer::WaitIdle(std::chrono::steady_clock::time_point deadline) {
  return impl_->in_flight.WaitIdle(deadline);
}

}  // namespace tf::plugin
