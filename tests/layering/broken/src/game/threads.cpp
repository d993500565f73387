#include <mutex>

// A comment may say std::thread; code may not.
/* Nor does a block comment count: std::mutex
   std::condition_variable */
namespace game {
std::mutex guard;
void Wait() { std::this_thread::yield(); }
int threadCount = 0;
}  // namespace game
