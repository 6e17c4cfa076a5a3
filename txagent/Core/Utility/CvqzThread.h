// A thread whose OS thread exists from construction and waits for Start.
//
// Subclasses supply Run. Owners stop a started thread through their own stop
// flag and Join it before deleting the object; a thread that was never
// started is released by the destructor and ends without calling Run.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstdint>

#include "CvqzEvent.h"

class CvqzThread {
 public:
  enum State : int32_t {
    CREATED = 0,   // OS thread waits for Start
    STARTED = 1,
    FINISHED = 2,  // Run has returned
    NO_THREAD = 3, // no OS thread could be made
  };

  CvqzThread();
  virtual ~CvqzThread();
  CvqzThread(const CvqzThread&) = delete;
  CvqzThread& operator=(const CvqzThread&) = delete;

  // Releases the waiting thread once; -106 from any state but CREATED.
  int Start();
  // Waits until Run has returned. 0 at once when finished; -109 when called
  // by the thread itself; -106 when not started; -110 when the wait failed.
  int Join();

  int32_t getState() const { return _state.load(); }
  const char* getName() const { return _name; }

 protected:
  // The thread body.
  virtual void Run() = 0;

 private:
  static void* startRoutine(void* self);
  // Joins the OS thread once Run has returned (first caller only).
  void reap();

  pthread_t _thread;
  bool _haveThread;
  std::atomic<int32_t> _state;
  CvqzEvent _startEvent;  // manual-reset, not signalled
  char _name[32];
  std::atomic<bool> _cancelled;  // set by the destructor of a never started thread
  // _finished is set under _doneLock as the start routine's last touch of
  // this object; Join waits for it on _doneCond.
  pthread_mutex_t _doneLock;
  pthread_cond_t _doneCond;
  bool _finished;
  bool _reaped;  // guarded by _doneLock: the OS thread was joined
};
